/*
 * Plays the panel's side of the StatusNotifier protocol over a bus connection of its own. start()
 * exports the watcher object and requests its well-known name; the handlers then run when pump()
 * or the destructor iterates the private main context. A registration stores the item's bus name
 * and object path, and the reading methods use those two strings to call the item directly,
 * blocking until it answers. A caller therefore pumps until owns_name(), pumps again until
 * has_item(), and only then reads.
 */
#include "tray_watcher.hpp"

namespace varnel::testing {
namespace {

// GDBus checks incoming calls against this description first: a method or argument type not listed
// here is refused and does not reach on_call. A new member needs an entry here as well as a branch
// in the handler.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Frees the error once its message is copied, so the caller's pointer must not be used afterwards.
// A null error gives the fallback text.
std::string error_text(GError* error, const char* otherwise) {
  std::string text = error != nullptr ? error->message : otherwise;
  g_clear_error(&error);
  return text;
}

}  // namespace

Result<std::unique_ptr<TrayWatcher>> TrayWatcher::start(const std::string& bus_address) {
  std::unique_ptr<TrayWatcher> watcher(new TrayWatcher());
  watcher->context_ = g_main_context_new();
  // GDBus delivers calls and name events to the context that is thread-default at registration, so
  // this push must come before the object and the name are set up, or pump() would not run their
  // handlers.
  g_main_context_push_thread_default(watcher->context_);

  GError* error = nullptr;
  // The message-bus flag makes GDBus introduce itself to the bus and receive a unique name, which
  // calls addressed by bus name depend on.
  watcher->connection_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (watcher->connection_ == nullptr) return fail(error_text(error, "cannot reach the bus"));

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
  if (node == nullptr) return fail(error_text(error, "bad watcher interface"));
  static const GDBusInterfaceVTable vtable{
      &TrayWatcher::on_call, &TrayWatcher::on_property, nullptr, {}};
  // Exported before the name is requested, so a client that sees the name appear can call the
  // object at once.
  watcher->object_id_ = g_dbus_connection_register_object(
      watcher->connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, watcher.get(),
      nullptr, &error);
  // The registration holds its own reference to the interface description, so the parsed node can
  // go.
  g_dbus_node_info_unref(node);
  if (watcher->object_id_ == 0) return fail(error_text(error, "cannot export the watcher"));

  // The result arrives as an event: owns_name_ is still false when start() returns and turns true
  // during a later pump().
  watcher->name_id_ = g_bus_own_name_on_connection(
      watcher->connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<TrayWatcher*>(self)->owns_name_ = true;
      },
      nullptr, watcher.get(), nullptr);
  return watcher;
}

// Must run on the thread that called start(), with this context on top of that thread's stack,
// because the pop requires both. The members start out null or zero, so a watcher that start()
// abandoned halfway releases just what it had acquired.
TrayWatcher::~TrayWatcher() {
  if (name_id_ != 0) g_bus_unown_name(name_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(connection_, object_id_);
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (context_ != nullptr) {
    // Runs what the teardown above has queued while the context still exists.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
}

void TrayWatcher::pump() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

void TrayWatcher::on_call(GDBusConnection* connection, const gchar* sender, const gchar*,
                          const gchar*, const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
  auto* watcher = static_cast<TrayWatcher*>(self);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item names itself by object path (on the caller's connection) or by bus name.
    const bool is_path = service != nullptr && service[0] == '/';
    // A service of "/Tray" from caller ":1.7" is stored as ":1.7" and "/Tray"; a service of
    // "org.example.App" is stored with the default path "/StatusNotifierItem". A later
    // registration replaces an earlier one, so one item is remembered at a time.
    watcher->item_sender_ = is_path ? sender : service;
    watcher->item_path_ = is_path ? service : "/StatusNotifierItem";
    const std::string registered = watcher->item_sender_ + watcher->item_path_;
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", registered.c_str()), nullptr);
  }
  // Host registrations also end here: they change nothing but still get the empty reply their
  // caller waits for.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer self) {
  auto* watcher = static_cast<TrayWatcher*>(self);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The remaining declared property is the item list, which holds one entry, or none before a
  // registration.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  if (watcher->has_item())
    g_variant_builder_add(&items, "s", (watcher->item_sender_ + watcher->item_path_).c_str());
  return g_variant_builder_end(&items);
}

// Needs a registered item, since the destination and path come from the last registration. The
// call gives up after 10000 milliseconds, and a reply of another type than the one given counts as
// a failure.
Result<GVariant*> TrayWatcher::item_properties() {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, item_sender_.c_str(), item_path_.c_str(), "org.freedesktop.DBus.Properties",
      "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) return fail(error_text(error, "cannot read the tray item"));
  // The child holds its own reference, so it outlives the reply released next.
  GVariant* properties = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  return properties;
}

Result<std::string> TrayWatcher::item_icon_file() {
  auto read = item_properties();
  if (!read) return fail(read.error());
  GVariant* properties = read.value();
  const gchar* name = nullptr;
  const gchar* theme_path = nullptr;
  g_variant_lookup(properties, "IconName", "&s", &name);
  g_variant_lookup(properties, "IconThemePath", "&s", &theme_path);
  std::string file;
  // An absolute icon name is taken as the file itself. Otherwise theme path "/tmp/icons" and name
  // "tray" give "/tmp/icons/tray.png". Whether the file exists is not checked.
  if (name != nullptr && name[0] == '/') {
    file = name;
  } else if (name != nullptr && theme_path != nullptr) {
    file = std::string(theme_path) + "/" + name + ".png";
  }
  // The looked-up strings point into the dictionary, so it is released only after the path has
  // been copied.
  g_variant_unref(properties);
  if (file.empty()) return fail("the tray item names no icon file");
  return file;
}

Result<std::string> TrayWatcher::item_title() {
  auto read = item_properties();
  if (!read) return fail(read.error());
  const gchar* title = nullptr;
  g_variant_lookup(read.value(), "Title", "&s", &title);
  // A missing title, or one that is not a string, reads as empty text and not as a failure.
  std::string text = title != nullptr ? title : "";
  g_variant_unref(read.value());
  return text;
}

Result<std::vector<std::string>> TrayWatcher::menu_labels() {
  auto read = item_properties();
  if (!read) return fail(read.error());
  const gchar* menu = nullptr;
  g_variant_lookup(read.value(), "Menu", "&o", &menu);
  const std::string menu_path = menu != nullptr ? menu : "";
  g_variant_unref(read.value());
  if (menu_path.empty()) return fail("the tray item names no menu");

  const gchar* wanted[] = {"label", nullptr};
  GError* error = nullptr;
  // Asks for the layout from root item 0 at unlimited depth (-1), with just the label property of
  // each item.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, item_sender_.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, wanted), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) return fail(error_text(error, "cannot read the tray menu"));
  // The reply is a revision number followed by the root node, and a node is its id, its properties
  // and its children; hence index 1 here and index 2 below.
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::string> labels;
  // Walks the root's direct children only, so entries of submenus are not listed. Each child is
  // wrapped in a variant that has to be opened first.
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* item = g_variant_get_variant(boxed);
    GVariant* shown = g_variant_get_child_value(item, 1);
    const gchar* label = nullptr;
    g_variant_lookup(shown, "label", "&s", &label);
    // An item without a label, such as a separator, adds an empty string, so positions in the
    // result match positions in the menu.
    labels.emplace_back(label != nullptr ? label : "");
    g_variant_unref(shown);
    g_variant_unref(item);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return labels;
}

}  // namespace varnel::testing
