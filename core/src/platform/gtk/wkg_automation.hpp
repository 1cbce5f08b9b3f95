#pragma once

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

namespace varnel::platform::gtk {

// Lets a WebDriver session (WebKitWebDriver) drive the launcher's own window. Enabled only
// when the launcher is started for automation; the web view must then be created with
// "is-controlled-by-automation" set.
class Automation {
 public:
  static std::unique_ptr<Automation> enable(WebKitWebContext* context, std::string app_name,
                                            std::string app_version);
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  // The view handed to every session that asks for one.
  void set_view(WebKitWebView* view) { view_ = view; }

 private:
  Automation(std::string name, std::string version)
      : name_(std::move(name)), version_(std::move(version)) {}
  static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  std::string name_;
  std::string version_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace varnel::platform::gtk
