// A partial archive's validator file as a later launcher run reads it back: whatever the file
// holds, the validator that comes out is either none or the file's bytes as they stood, and
// it can go into an If-Range header as it is (no control character, no line break).
#include "update/partial_archive.hpp"

#include <fstream>

#include "check.hpp"
#include "written_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using varnel::fuzz::require;
  const std::string_view bytes = varnel::fuzz::as_text(data, size);
  const std::filesystem::path folder = varnel::fuzz::fresh_folder("partial_archive");
  const std::string digest(64, 'a');
  std::ofstream(folder / (digest + ".validator"), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  {
    auto kept = varnel::PartialArchive::open(folder, digest);
    require(kept.ok(), "a private folder's partial archive opens");
    const std::string& validator = kept.value().validator();
    require(validator.empty() || validator == bytes, "the validator is the file as it stood");
    require(validator.size() <= varnel::PartialArchive::kMostValidatorBytes, "within the limit");
    for (const char c : validator) {
      const auto byte = static_cast<unsigned char>(c);
      require(byte >= 0x20 && byte != 0x7F, "no control character reaches the header");
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
