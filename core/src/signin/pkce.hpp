#pragma once

#include <cstddef>
#include <string>

namespace varnel::signin {

// The characters a PKCE code verifier may hold, in this order.
inline constexpr char kVerifierAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
inline constexpr std::size_t kVerifierLength = 64;

// `length` characters drawn independently and uniformly from the verifier alphabet by the
// operating system's cryptographically secure generator.
std::string rand_string(std::size_t length);

// The S256 code challenge: base64url (no padding) of the SHA-256 digest of the verifier.
std::string code_challenge(const std::string& verifier);

}  // namespace varnel::signin
