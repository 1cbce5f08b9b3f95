// A delta update's head and index as the update host serves them: whatever is accepted names
// only paths inside the bundle and blobs inside the payload.
#include "check.hpp"
#include "update/delta_package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace varnel;
  const auto layout = read_delta_layout({data, size}, size);
  if (!layout) {
    fuzz::require(!layout.error().empty(), "a refused head says why");
    return 0;
  }
  const auto& at = layout.value();
  fuzz::require(at.payload_offset + at.payload_size == size,
                "the payload ends where the delta does");
  const std::string_view text = fuzz::as_text(data + at.index_offset, at.index_length);
  const auto index = parse_delta_index(text, at.payload_size);
  if (!index) {
    fuzz::require(!index.error().empty(), "a refused index says why");
    return 0;
  }
  for (const auto& file : index.value().files) {
    fuzz::require(is_plain_relative_path(file.path), "files stay inside the bundle");
    if (file.source != DeltaSource::Copy) {
      fuzz::require(file.blob.offset + file.blob.length <= at.payload_size,
                    "blobs lie in the payload");
    }
  }
  for (const auto& link : index.value().links) {
    fuzz::require(link_stays_inside(link.path, link.target), "links stay inside the bundle");
  }
  return 0;
}
