#pragma once

#include <array>
#include <span>
#include <string>

#include <nettle/sha2.h>

namespace varnel {

// SHA-256 of bytes that arrive in pieces, through Nettle (which uses the processor's SHA
// instructions where it has them).
class Sha256 {
 public:
  static constexpr std::size_t kSize = SHA256_DIGEST_SIZE;

  Sha256();
  void update(std::span<const unsigned char> bytes);
  // The digest of everything so far; the hash then starts over.
  std::array<unsigned char, kSize> digest();
  // The same as 64 lower-case hexadecimal digits.
  std::string hex_digest();

 private:
  sha256_ctx context_;
};

}  // namespace varnel
