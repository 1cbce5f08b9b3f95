#include "app/launch_options.hpp"

#include <algorithm>

namespace varnel {

Result<bool> automation_requested(const std::vector<std::string>& args, bool build_allows) {
  const bool asked = std::find(args.begin(), args.end(), kAutomationFlag) != args.end();
  if (asked && !build_allows) return fail(kAutomationRefused);
  return asked;
}

}  // namespace varnel
