#include "base/sha256.hpp"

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

std::string Sha256::hex_digest() {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto bytes = digest();
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
  }
  return text;
}

}  // namespace varnel
