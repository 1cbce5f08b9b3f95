#include "platform/opener.hpp"

#include "platform/process.hpp"

namespace varnel::platform {
namespace {

// Openers read an argument that begins with "-" as an option, and xdg-open knows no "--" to
// end them; "./" in front keeps such a target a path to the same place.
std::string as_operand(const std::string& target) {
  return target.starts_with('-') ? "./" + target : target;
}

}  // namespace

std::string system_opener_program() {
#if defined(__APPLE__)
  return "/usr/bin/open";
#else
  // macOS opens folders in the Finder and addresses in the browser with `open`; xdg-open is
  // the desktop's equivalent here.
  return "xdg-open";
#endif
}

Status Opener::open_and_wait(const std::string& target) {
  auto status = run_and_wait(program_, {as_operand(target)}, ChildStdio::Null);
  if (!status) return fail(program_ + ": " + status.error());
  if (!exited_cleanly(status.value())) return fail(exit_description(program_, status.value()));
  return ok_status();
}

Status Opener::open_detached(const std::string& target) {
  auto started = spawn_detached(program_, {as_operand(target)});
  if (!started) return fail(program_ + ": " + started.error());
  return ok_status();
}

}  // namespace varnel::platform
