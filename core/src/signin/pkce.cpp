#include "signin/pkce.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "base/sha256.hpp"

namespace varnel::signin {
namespace {

// libsodium's generator needs its one-time set-up; it is safe to ask for it from any thread.
void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("the secure random generator failed");
}

}  // namespace

std::string rand_string(std::size_t length) {
  constexpr auto alphabet_size = static_cast<std::uint32_t>(sizeof(kVerifierAlphabet) - 1);
  ensure_sodium();
  std::string out;
  out.reserve(length);
  // randombytes_uniform draws without the bias a plain remainder would have.
  while (out.size() < length) out += kVerifierAlphabet[randombytes_uniform(alphabet_size)];
  return out;
}

std::string code_challenge(const std::string& verifier) {
  Sha256 hash;
  hash.update({reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size()});
  const auto digest = hash.digest();
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::array<char, sodium_base64_ENCODED_LEN(Sha256::kSize, variant)> encoded{};
  sodium_bin2base64(encoded.data(), encoded.size(), digest.data(), digest.size(), variant);
  return encoded.data();
}

}  // namespace varnel::signin
