#pragma once

#include <memory>
#include <span>
#include <string>

#include <openssl/evp.h>

namespace varnel {

// SHA-256 of bytes that arrive in pieces, through OpenSSL (which uses the processor's SHA
// instructions).
class Sha256 {
 public:
  Sha256();
  void update(std::span<const unsigned char> bytes);
  // 64 lower-case hexadecimal digits; empty when hashing failed.
  std::string hex_digest();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  bool ok_ = false;
};

}  // namespace varnel
