// The update state file as the launcher reads it at every start, and the Info.plist version
// reader that judges a new bundle: neither may crash on any input, a state that reads must
// write back to the same state, and a version found is never empty.
#include "update/update_state.hpp"
#include "check.hpp"
#include "update/bundle_version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using varnel::fuzz::require;
  const std::string_view text = varnel::fuzz::as_text(data, size);
  if (auto state = varnel::parse_update_state(text)) {
    const std::string written = varnel::serialize_update_state(state.value());
    auto again = varnel::parse_update_state(written);
    require(again.ok(), "a state that was read can be read again once written");
    require(varnel::serialize_update_state(again.value()) == written, "round trip");
  }
  if (auto version = varnel::plist_short_version(text)) require(!version->empty(), "non-empty");
  return 0;
}
