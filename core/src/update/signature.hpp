#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "update/archive_bytes.hpp"

namespace varnel {

inline constexpr const char* kSignatureRejected =
    "서명 검증 실패 — 진위 확인 불가로 설치를 거부합니다.";

// A minisign signature file: the signature line and the trusted comment line with its
// global signature. The untrusted comment is checked for its form and then dropped.
struct MinisignSignature {
  std::array<unsigned char, 2> algorithm{};
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Standard base64 with padding; the error names the offending position.
Result<std::string> decode_base64(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);
// The key in minisign's base64 form (the second line of its .pub file).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Checks the manifest's signature member (base64 of a whole minisign signature file) for
// `archive` against `public_key`. Only pre-hashed signatures are accepted.
Status verify_signature(const ArchiveBytes& archive, std::string_view signature_member,
                        std::string_view public_key);

}  // namespace varnel
