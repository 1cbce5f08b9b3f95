#include "signin/pkce.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>

namespace varnel::signin {

std::string rand_string(std::size_t length) {
  constexpr std::size_t alphabet_size = sizeof(kVerifierAlphabet) - 1;
  // Bytes at or above the largest multiple of the alphabet size are redrawn, so that the
  // remainder is uniform.
  constexpr unsigned limit = 256 - 256 % alphabet_size;
  std::string out;
  out.reserve(length);
  std::array<unsigned char, 128> pool{};
  std::size_t used = pool.size();
  while (out.size() < length) {
    if (used == pool.size()) {
      if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
        throw std::runtime_error("the secure random generator failed");
      }
      used = 0;
    }
    const unsigned byte = pool[used++];
    if (byte < limit) out += kVerifierAlphabet[byte % alphabet_size];
  }
  return out;
}

std::string code_challenge(const std::string& verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  static constexpr char url_alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= digest.size(); i += 3) {
    const unsigned n = (digest[i] << 16) | (digest[i + 1] << 8) | digest[i + 2];
    out += url_alphabet[(n >> 18) & 63];
    out += url_alphabet[(n >> 12) & 63];
    out += url_alphabet[(n >> 6) & 63];
    out += url_alphabet[n & 63];
  }
  // 32 bytes leave two: three characters, no padding.
  const unsigned n = (digest[i] << 16) | (digest[i + 1] << 8);
  out += url_alphabet[(n >> 18) & 63];
  out += url_alphabet[(n >> 12) & 63];
  out += url_alphabet[(n >> 6) & 63];
  return out;
}

}  // namespace varnel::signin
