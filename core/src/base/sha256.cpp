/*
 * Wraps Nettle's incremental SHA-256 context, which every update feeds and a digest reads out and
 * resets.
 */
#include "base/sha256.hpp"

#include <nettle/base16.h>

namespace varnel {

Sha256::Sha256() { sha256_init(&context_); }

void Sha256::update(std::span<const unsigned char> bytes) {
  sha256_update(&context_, bytes.size(), bytes.data());
}

std::array<unsigned char, Sha256::kSize> Sha256::digest() {
  std::array<unsigned char, kSize> out{};
  sha256_digest(&context_, out.size(), out.data());
  return out;
}

// Goes through digest(), so it restarts the hash too; calling both gives the second one an empty
// message.
std::string Sha256::hex_digest() {
  const auto bytes = digest();
  std::string text(BASE16_ENCODE_LENGTH(bytes.size()), '\0');
  base16_encode_update(text.data(), bytes.size(), bytes.data());  // lower-case digits
  return text;
}

}  // namespace varnel
