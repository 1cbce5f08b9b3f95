// The update manifest as the update host serves it, and the release this launcher picks.
#include "update/manifest.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace varnel;
  const std::string_view text = fuzz::as_text(data, size);
  const auto manifest = parse_manifest(text);
  if (!manifest) {
    fuzz::require(!manifest.error().empty(), "a rejected manifest says why");
    return 0;
  }
  // A byte-order mark is not white space: such a text is not one JSON value.
  fuzz::require(!text.starts_with("\xEF\xBB\xBF"), "a manifest starting with U+FEFF is rejected");
  if (const auto artifact = platform_artifact(manifest.value())) {
    fuzz::require(manifest.value().mac == artifact->url, "the artifact is the platform's own");
  }
  if (const auto delta = delta_from(manifest.value(), "1.3.7")) {
    fuzz::require(platform_artifact(manifest.value()).has_value(),
                  "a delta comes only beside a full archive");
  }
  (void)version_gt(manifest.value().version, "1.3.7");
  return 0;
}
