// The shell benchmark's baseline: the least a GTK 3 + WebKitGTK program must do to show the
// launcher's page the way the launcher does. A window of the launcher's size, an ephemeral web
// context, the embedded page served through the launcher's own scheme handler, and the same
// bridge script, whose calls are answered at once by stubs instead of the launcher's commands.
// Prints "loaded" when the page's load has finished. No tray, engine, single-instance guard,
// task pool or command table.
//
//   minimal_webview
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/page_channel.hpp"
#include "app/page_origin.hpp"
#include "platform/gtk/wkg_scheme.hpp"
#include "platform/page_assets.hpp"

namespace {

// Every call succeeds: app_version with the version, everything else with null.
void answer(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const auto call = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer()) return;
  const bool version = call.value("cmd", "") == "app_version";
  const std::string script = varnel::settle_script(
      call["id"].get<std::int64_t>(), version ? nlohmann::json("1.3.7") : nlohmann::json(nullptr));
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::printf("loaded\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  static const varnel::AssetTable assets(varnel::embedded_page_assets());

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  varnel::platform::gtk::register_page_scheme(context, std::string(varnel::kPageScheme), &assets);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge(varnel::kPageBridgeScript);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string channel(varnel::kPageBridgeChannel);
  webkit_user_content_manager_register_script_message_handler(content, channel.c_str());

  WebKitSettings* settings = webkit_settings_new();
  // The launcher's own rendering setting, so both draw the same way.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "settings", settings, nullptr));
  g_signal_connect(content, ("script-message-received::" + channel).c_str(), G_CALLBACK(answer),
                   view);
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_size_request(view, 420, 640);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string uri = std::string(varnel::kPageOrigin) + "/index.html";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
