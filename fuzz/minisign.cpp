// A minisign signature file and public key as the manifest and the build carry them. The
// input is the public key's line, a line feed, then the signature file: each is parsed on its
// own, and together they check a fixed archive.
#include <algorithm>

#include "check.hpp"
#include "update/signature.hpp"

namespace {

bool is_base64_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned value = 0;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t k = 0; k < 3; ++k) {
      value = value << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      text += k <= n ? kAlphabet[(value >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace varnel;
  const std::string_view input = fuzz::as_text(data, size);
  // Only the base64 alphabet decodes, as minisign itself reads these lines.
  for (std::string_view rest = input;;) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (decode_base64(line)) fuzz::require(is_base64_text(line), "base64 is decoded strictly");
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  const auto split = input.find('\n');
  const std::string_view key = input.substr(0, split);
  const std::string_view file =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  (void)parse_minisign_public_key(key);
  (void)parse_minisign_signature(file);
  (void)parse_minisign_signature(input);
  static const ArchiveBytes archive = ArchiveBytes::copy_of("release archive");
  (void)verify_signature(archive, encode_base64(file), key);
  return 0;
}
