#include "update/download.hpp"

#include <openssl/evp.h>

#include <memory>

#include "base/text.hpp"
#include "update/http_get.hpp"

namespace varnel {

std::string sha256_hex(const ArchiveBytes& bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  for (const auto chunk : bytes.chunks()) {
    if (EVP_DigestUpdate(context.get(), chunk.data(), chunk.size()) != 1) return {};
  }
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0F]);
  }
  return text;
}

std::string prepared_digest(std::string_view expected) {
  constexpr std::string_view kPrefix = "sha256:";
  expected = trim_ascii(expected);
  while (expected.starts_with(kPrefix)) expected.remove_prefix(kPrefix.size());
  std::string text(expected);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Result<ArchiveBytes> download_verified(const std::string& url, std::string_view expected_sha256,
                                       std::chrono::milliseconds total_limit) {
  ArchiveBytes body;
  const auto sink = [&](std::span<const unsigned char> bytes) { body.append(bytes); };
  if (auto received = http_get({url, {}, total_limit}, sink); !received) {
    return fail(received.error());
  }
  if (body.size() < kMinimumArchiveSize) return fail(kArchiveTooSmall);
  const std::string actual = sha256_hex(body);
  // An empty digest means the hash itself failed; it never equals a prepared 64-digit text
  // of a real digest, and an empty expected text must not match it either.
  if (actual.empty() || prepared_digest(expected_sha256) != actual) return fail(kDigestMismatch);
  return body;
}

}  // namespace varnel
