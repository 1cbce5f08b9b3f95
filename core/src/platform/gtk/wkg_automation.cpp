/*
 * Opens a web context to automation sessions and gives each session what it needs: the
 * application's name and version, and the web view to drive. Enabling hooks the context's start
 * signal, whose handler then hooks that session's request for a view.
 */
#include "platform/gtk/wkg_automation.hpp"

#include "base/semver.hpp"

namespace varnel::platform::gtk {

std::unique_ptr<Automation> Automation::enable(WebKitWebContext* context, std::string app_name,
                                               std::string app_version) {
  std::unique_ptr<Automation> automation(
      new Automation(std::move(app_name), std::move(app_version)));
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The handlers receive this raw pointer, so the caller must keep the returned object for as long
  // as the context or a session can emit these signals.
  g_signal_connect(context, "automation-started", G_CALLBACK(&Automation::on_started),
                   automation.get());
  return automation;
}

void Automation::on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* automation = static_cast<Automation*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->name_.c_str());
  // A version that does not parse is left out; the name is still reported.
  if (auto version = SemVer::parse(automation->version_)) {
    webkit_application_info_set_version(info, static_cast<guint64>(version->major),
                                        static_cast<guint64>(version->minor),
                                        static_cast<guint64>(version->patch));
  }
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Automation::on_create_web_view), self);
}

WebKitWebView* Automation::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  // Null until set_view has been called, so the view has to be set before a session asks.
  return static_cast<Automation*>(self)->view_;
}

}  // namespace varnel::platform::gtk
