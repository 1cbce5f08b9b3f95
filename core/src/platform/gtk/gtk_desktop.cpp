// The GTK 3 + WebKitGTK implementation of the desktop shell.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <future>
#include <optional>

#include "base/log.hpp"
#include "platform/desktop.hpp"
#include "platform/gtk/gtk_main_queue.hpp"
#include "platform/gtk/gtk_tray.hpp"
#include "platform/gtk/wkg_automation.hpp"
#include "platform/gtk/wkg_scheme.hpp"

namespace varnel::platform::gtk {
namespace {

// Decodes PNG bytes; on failure returns null and says why.
GdkPixbuf* decode_png(const std::string& png, std::string& why) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) {
    why = "no PNG loader";
    return nullptr;
  }
  GError* error = nullptr;
  // A write can accept a truncated image, since more bytes might follow. The close marks the end
  // of the data and reports an image left incomplete, so both must succeed before the pixbuf is
  // used.
  const bool decoded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* image = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image != nullptr) {
    // The loader owns the pixbuf it hands out, so a reference is taken before the loader is
    // released; the caller receives that reference.
    g_object_ref(image);
  } else {
    why = error != nullptr ? error->message : "not a PNG image";
  }
  g_clear_error(&error);
  g_object_unref(loader);
  return image;
}

// Requests are queued through post and run on the main thread, while the queries read GTK state
// directly and so belong on that thread. create_window comes first, because it stores the
// callbacks and decodes the icon that create_tray needs; run_loop then blocks until quit. Null in
// window_ or view_ means that there is nothing to act on, before create_window as well as after
// quit.
class GtkDesktop final : public Desktop {
 public:
  GtkDesktop() = default;
  ~GtkDesktop() override = default;

  // MainThread
  void post(std::function<void()> work) override { queue_.post(std::move(work)); }
  bool is_current() const override { return queue_.is_current(); }

  // WindowControl
  void show() override {
    on_window([](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
  }
  void unminimize() override {
    on_window([](GtkWindow* window) { gtk_window_deiconify(window); });
  }
  void focus() override {
    on_window([](GtkWindow* window) { gtk_window_present_with_time(window, GDK_CURRENT_TIME); });
  }
  void hide() override {
    on_window([](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
  }
  void set_title(const std::string& title) override {
    // The title is captured by value because the request runs after this call has returned.
    on_window([title](GtkWindow* window) { gtk_window_set_title(window, title.c_str()); });
  }

  // WindowQuery (main thread)
  std::string title() const override {
    // GTK gives null for a window without a title, and a std::string cannot be built from null.
    const char* text = window_ != nullptr ? gtk_window_get_title(window_) : nullptr;
    return text != nullptr ? text : "";
  }
  LogicalSize inner_size() const override {
    if (view_ == nullptr) return {};
    // This is the web view's allocation, so the window's frame and title bar are not counted.
    return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)),
            gtk_widget_get_allocated_height(GTK_WIDGET(view_))};
  }
  LogicalSize outer_size() const override {
    GdkWindow* gdk = gdk_window();
    // The frame can be measured only once the window is realized; until then the view's size
    // stands in for it.
    if (gdk == nullptr) return inner_size();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return {frame.width, frame.height};
  }
  LogicalPosition position() const override {
    if (window_ == nullptr) return {};
    LogicalPosition at;
    gtk_window_get_position(window_, &at.x, &at.y);
    return at;
  }
  double scale_factor() const override {
    return window_ != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0;
  }
  bool is_visible() const override {
    return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_));
  }
  bool is_focused() const override { return window_ != nullptr && gtk_window_is_active(window_); }
  bool is_minimized() const override {
    GdkWindow* gdk = gdk_window();
    // The iconified flag lives on the GdkWindow, so a window not yet realized counts as not
    // minimized.
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  bool is_maximized() const override {
    return window_ != nullptr && gtk_window_is_maximized(window_);
  }

  // FolderChooser: the dialog runs on the main thread; a worker waits for its answer.
  std::optional<std::string> choose_folder(const std::string& title) override {
    // Waiting here on the main thread would block the very thread that drains the queue, and the
    // answer would never come.
    if (is_current()) return run_folder_dialog(title);
    // std::function needs a copyable callable and a promise can only be moved, so the closure
    // shares it through a pointer.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = answer->get_future();
    post([this, title, answer] { answer->set_value(run_folder_dialog(title)); });
    return result.get();
  }

  void run_script(std::string script) override {
    // The script moves into the closure and the view is looked up when the work runs. No
    // completion callback is given, so the script's result and any exception it throws are not
    // reported here.
    post([this, script = std::move(script)] {
      if (view_ == nullptr) return;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void quit(int status) override {
    // Only the first request counts: after quit(0), a later quit(3) returns at the flag and
    // run_loop still gives 0. Being posted, the teardown happens on the main thread whichever
    // thread asked.
    post([this, status] {
      if (quitting_) return;
      quitting_ = true;
      status_ = status;
      tray_.reset();
      if (window_ != nullptr) {
        GtkWidget* window = GTK_WIDGET(window_);
        // Both pointers are cleared before the destroy, so handlers reached during it and window
        // requests still in the queue find null instead of a dying widget.
        window_ = nullptr;
        view_ = nullptr;
        gtk_widget_destroy(window);
      }
      // gtk_main_quit needs a running gtk_main. A quit handled before the loop starts leaves only
      // quitting_ set, which run_loop tests.
      if (looping_) gtk_main_quit();
    });
  }

  int run_loop() override {
    looping_ = true;
    // If quit has already run, nothing would be left to end the loop, so it is not entered.
    if (!quitting_) gtk_main();
    looping_ = false;
    return status_;
  }

  Status create_window(const DesktopOptions& options, DesktopCallbacks callbacks) override;
  void show_window() override;
  Status create_tray(const DesktopOptions& options, std::function<void(Status)> shown) override;
  void relabel_tray(const TraySpec& spec) override {
    // The tray is looked up when the work runs; before create_tray or after quit the new labels
    // are dropped.
    post([this, spec] {
      if (tray_) tray_->relabel(spec);
    });
  }

 private:
  GdkWindow* gdk_window() const {
    return window_ != nullptr ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  }

  // Window requests look the window up when they run; once it is gone they do nothing.
  void on_window(std::function<void(GtkWindow*)> request) {
    // The test is made when the request runs, not when it is queued: a show() posted behind a
    // quit() finds window_ null and is dropped.
    post([this, request = std::move(request)] {
      if (window_ != nullptr) request(window_);
    });
  }

  std::optional<std::string> run_folder_dialog(const std::string& title) {
    // With window_ null the dialog simply has no parent.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    std::optional<std::string> chosen;
    // gtk_dialog_run spins a nested main loop, so events and posted work go on while the dialog is
    // open. Cancelling or closing it gives another response and leaves the result empty.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        // A file name need not be UTF-8; bytes that are not valid become U+FFFD, so the returned
        // text always is.
        gchar* text = g_utf8_make_valid(name, -1);
        chosen = text;
        g_free(text);
        g_free(name);
      }
    }
    gtk_widget_destroy(dialog);
    return chosen;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer self);
  static gboolean on_end_signal(gpointer self);

  MainQueue queue_;
  GtkWindow* window_ = nullptr;
  GdkPixbuf* icon_ = nullptr;  // kept for the process's life, like the window
  // Holds the reason when decoding fails: create_window goes on without an icon, and create_tray
  // reports this text.
  std::string icon_error_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<Automation> automation_;
  // Set before any signal is connected. A handler may be empty, so each use tests it first.
  DesktopCallbacks callbacks_;
  // A copy, because on_realize and show_window read it after create_window has returned.
  WindowConfig config_;
  bool quitting_ = false;
  // True only while run_loop is inside gtk_main, which tells quit whether there is a loop to end.
  bool looping_ = false;
  int status_ = 0;
};

// Builds from the inside out: web context, content manager, view, then the window around it. Each
// failure returns while window_ is still null, so a failed call does not count as an existing
// window.
Status GtkDesktop::create_window(const DesktopOptions& options, DesktopCallbacks callbacks) {
  if (window_ != nullptr) return fail("the window exists already");
  if (options.page.start_uri.empty()) return fail("no page to show");
  if (options.page.bridge_channel.empty()) return fail("no channel for the page's messages");
  callbacks_ = std::move(callbacks);
  config_ = options.window;

  // The launcher persists nothing, so its web view keeps no data on disk either.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // The scheme is registered on the context before the view that loads from it is made and before
  // the first load.
  if (options.page.assets != nullptr)
    register_page_scheme(context, options.page.scheme, options.page.assets);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so it runs before the page's own scripts, and into the top frame
  // only, so embedded frames do not get the bridge.
  WebKitUserScript* bridge = webkit_user_script_new(
      options.page.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  const std::string& channel = options.page.bridge_channel;
  // The channel is the signal's detail: for a channel "app" the signal is
  // "script-message-received::app", and the page posts through window.webkit.messageHandlers.app.
  // It is connected before the handler is registered, so no message can arrive unheard.
  g_signal_connect(content, ("script-message-received::" + channel).c_str(),
                   G_CALLBACK(on_script_message), this);
  // Without its handler the page could call nothing, so a window without it is no window.
  if (!webkit_user_content_manager_register_script_message_handler(content, channel.c_str())) {
    g_object_unref(content);
    g_object_unref(context);
    return fail("the page's message channel \"" + channel + "\" cannot be registered");
  }

  WebKitSettings* settings = webkit_settings_new();
  // Software rendering paints everywhere: under a virtual display and without a GPU.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  // Only the variable's presence counts, so setting it to 0 turns the output on as well.
  if (std::getenv("VARNEL_WEB_CONSOLE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  if (options.automation)
    automation_ = Automation::enable(context, options.app_name, options.app_version);

  // The context, content manager and automation flag can be set only at construction, hence
  // g_object_new with all of them at once.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references to these three, so the local ones are dropped.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  if (automation_) automation_->set_view(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The bundle's icon is the window's from its first appearance, so the panel never shows a
  // generic one in between.
  icon_ = decode_png(options.icon_png, icon_error_);
  // An unreadable icon does not stop the window; it only makes create_tray fail later.
  if (icon_ != nullptr) {
    // The default icon also covers windows without one of their own.
    gtk_window_set_default_icon(icon_);
    gtk_window_set_icon(window_, icon_);
  }
  const std::string title(config_.title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_resizable(window_, config_.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window_, config_.decorated ? TRUE : FALSE);
  gtk_window_set_deletable(window_, config_.closable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window_, config_.focused ? TRUE : FALSE);
  // The size is asked of the view, not the window: with 800 by 600 the page gets 800 by 600 and
  // the frame comes on top. A size request is also a minimum, so the user cannot shrink the view
  // below it.
  gtk_widget_set_size_request(GTK_WIDGET(view_), config_.width, config_.height);
  // The container takes over the new view's floating reference, so from here the view lives and
  // dies with the window.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);

  // GLib turns each signal into an event of the main loop, so the handler runs like any
  // other: the ending signals take the path of the tray's quit.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, this);

  // The web process starts and the page loads while the window is still unseen.
  webkit_web_view_load_uri(view_, options.page.start_uri.c_str());
  // Only the view is marked visible; nothing appears until show_window or show() shows the window
  // around it.
  gtk_widget_show(GTK_WIDGET(view_));
  return ok_status();
}

// Acts directly instead of posting, so it must be called on the main thread. A window configured
// as not visible stays hidden until show() is requested.
void GtkDesktop::show_window() {
  if (window_ == nullptr || !config_.visible) return;
  gtk_widget_show(GTK_WIDGET(window_));
  if (config_.focused) gtk_window_present(window_);
}

// Must follow create_window, which fills icon_. The two checks tell an absent icon from one that
// could not be decoded.
Status GtkDesktop::create_tray(const DesktopOptions& options, std::function<void(Status)> shown) {
  if (options.icon_png.empty()) return fail("the application has no default window icon");
  if (icon_ == nullptr) return fail("the default window icon cannot be read: " + icon_error_);
  // The status-notifier tray reports activations and scrolls, not double clicks, so the
  // icon handler has nothing to receive here; the menu's first item brings the window back.
  auto tray = Tray::create(
      options.tray, options.icon_png,
      [this](std::string_view id) {
        if (callbacks_.tray_item) callbacks_.tray_item(id);
      },
      std::move(shown));
  if (!tray) return fail(tray.error());
  // Success here means that the tray was set up, not that its icon is on screen; that outcome
  // arrives later through the shown handler.
  tray_ = std::move(tray).value();
  return ok_status();
}

gboolean GtkDesktop::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  if (!desktop->callbacks_.window_event) return FALSE;
  // TRUE stops GTK's default handling of the close request, which would destroy the window; FALSE
  // lets it go ahead.
  return desktop->callbacks_.window_event(WindowEvent::CloseRequested) ==
                 WindowEventOutcome::Prevent
             ? TRUE
             : FALSE;
}

gboolean GtkDesktop::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  if (desktop->callbacks_.window_event) desktop->callbacks_.window_event(WindowEvent::Focused);
  // FALSE passes the event on, so that GTK's own focus handling still runs.
  return FALSE;
}

gboolean GtkDesktop::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  if (desktop->callbacks_.window_event) desktop->callbacks_.window_event(WindowEvent::Unfocused);
  return FALSE;
}

// Connected to "realize" because the GdkWindow that takes the hints does not exist earlier.
void GtkDesktop::on_realize(GtkWidget* widget, gpointer self) {
  const auto& config = static_cast<GtkDesktop*>(self)->config_;
  // Tell the window manager which frame buttons apply: no maximise, no resize.
  int functions = GDK_FUNC_MOVE;
  if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (config.closable) functions |= GDK_FUNC_CLOSE;
  if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (config.resizable) functions |= GDK_FUNC_RESIZE;
  // With minimizable and closable set and the other two clear, the mask is MOVE, MINIMIZE and
  // CLOSE. GDK_FUNC_ALL must stay out of it, since it would turn the mask into a list of functions
  // to remove.
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

gboolean GtkDesktop::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  // Other decisions, such as those on responses, are left to WebKit's default by returning FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* desktop = static_cast<GtkDesktop*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string target = uri != nullptr ? uri : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // The callback must return true for a navigation to proceed; with no callback set, each one is
  // ignored, the start page's included. A request without an address is still put to it, as an
  // empty string.
  if (desktop->callbacks_.navigation && desktop->callbacks_.navigation(target, new_window)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void GtkDesktop::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  if (desktop->view_ == nullptr || !desktop->callbacks_.page_message) return;
  const char* current = webkit_web_view_get_uri(desktop->view_);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Messages that are not strings are dropped without an answer. The value belongs to the result
  // and is not released here, unlike the text made from it below.
  if (value == nullptr || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  desktop->callbacks_.page_message(current != nullptr ? current : "", message);
}

void GtkDesktop::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  // Reported when a load starts, not when it commits, so the callback also runs for a load that
  // fails afterwards.
  if (event == WEBKIT_LOAD_STARTED && desktop->callbacks_.new_document) {
    desktop->callbacks_.new_document();
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  log::write(log::Level::Info, "page loaded: " + std::string(uri != nullptr ? uri : "?"));
}

gboolean GtkDesktop::on_web_process_terminated(WebKitWebView* view,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
  log::error(reason == WEBKIT_WEB_PROCESS_CRASHED ? "web process crashed; reloading the page"
                                                  : "web process ended; reloading the page");
  // The document died with its process; nothing may answer its calls in the reloaded one.
  auto* desktop = static_cast<GtkDesktop*>(self);
  if (desktop->callbacks_.new_document) desktop->callbacks_.new_document();
  // The reload starts a load of its own, so on_load_changed reports a new document again; the
  // callback has to bear two calls in a row.
  webkit_web_view_reload(view);
  return FALSE;
}

gboolean GtkDesktop::on_end_signal(gpointer self) {
  auto* desktop = static_cast<GtkDesktop*>(self);
  // The signal no longer ends the process by itself, so a callback set here takes on the duty of
  // ending the program.
  if (desktop->callbacks_.end_requested) {
    desktop->callbacks_.end_requested();
  } else {
    desktop->quit(0);
  }
  // Keeps the source installed, so a second signal is handled in the same way.
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<std::shared_ptr<Desktop>> make_gtk_desktop(int& argc, char**& argv,
                                                  const std::string& app_id) {
  // Both parts of WM_CLASS are the identifier, so a desktop entry's StartupWMClass matches
  // whichever part the panel compares.
  // GTK derives the class from the program name while it starts, so it is set after that.
  g_set_prgname(app_id.c_str());
  // GTK removes the options it understands from argc and argv, which is why both are passed by
  // reference. Without a usable display it returns false instead of ending the process.
  if (!gtk_init_check(&argc, &argv)) {
    return fail("cannot open a display (DISPLAY or WAYLAND_DISPLAY is not usable)");
  }
  gdk_set_program_class(app_id.c_str());
  return std::shared_ptr<Desktop>(std::make_shared<GtkDesktop>());
}

}  // namespace varnel::platform::gtk

namespace varnel::platform {
Result<std::shared_ptr<Desktop>> make_desktop(int& argc, char**& argv, const std::string& app_id) {
  return gtk::make_gtk_desktop(argc, argv, app_id);
}
}  // namespace varnel::platform
