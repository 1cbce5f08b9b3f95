/*
 * Turns the command line into two early decisions: a text to print instead of starting, and
 * whether a WebDriver session was asked for. Both work on the argument list and leave printing and
 * ending to the caller.
 */
#include "app/launch_options.hpp"

#include <algorithm>

namespace varnel {
namespace {

std::string help_text(const Settings& settings) {
  return settings.product_name + " launcher " + settings.version +
         R"(

Usage: varnel-launcher [--version | --help]

Starts the launcher, or shows its window when it already runs.

Options:
  --version     print the version and end
  --help        print this help and end
  --automation  let a WebDriver session drive the window (tests only; with
                WEBKIT_INSPECTOR_SERVER=127.0.0.1:PORT)

Environment:
  VARNEL_LOG_FILE      write the diagnostic log to this file instead of
                       $XDG_STATE_HOME/varnel/launcher.log
                       (~/.local/state/varnel/launcher.log when XDG_STATE_HOME is unset)
  XDG_STATE_HOME       where the diagnostic log's folder lies
  XDG_RUNTIME_DIR      where the single-instance lock and socket lie
  VARNEL_WEB_CONSOLE   copy the page's console messages to standard output
  G_MESSAGES_DEBUG     all: show GTK's and WebKit's own debug messages
  WEBKIT_DISABLE_DMABUF_RENDERER, WEBKIT_DISABLE_COMPOSITING_MODE
                       1: paint without the GPU paths some older drivers leave blank
)";
}

}  // namespace

std::optional<std::string> launch_option_answer(const std::vector<std::string>& args,
                                                const Settings& settings) {
  // The first match decides: `--version --help` prints only the version, and other arguments are
  // passed over.
  for (const auto& arg : args) {
    if (arg == "--version") return settings.product_name + " launcher " + settings.version + "\n";
    if (arg == "--help" || arg == "-h") return help_text(settings);
  }
  return std::nullopt;
}

Result<bool> automation_requested(const std::vector<std::string>& args, bool build_allows) {
  // Only an exact argument counts, so `--automation=1` is not a request.
  const bool asked = std::find(args.begin(), args.end(), kAutomationFlag) != args.end();
  // A build that disallows automation fails only when it was asked for; without the flag the
  // answer is false in either kind of build.
  if (asked && !build_allows) return fail(kAutomationRefused);
  return asked;
}

}  // namespace varnel
