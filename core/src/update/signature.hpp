#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "update/archive_bytes.hpp"
#include "update/update_texts.hpp"

namespace varnel {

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

// The same check for an archive whose BLAKE2b-512 hash was computed as it downloaded.
Status verify_prehashed_signature(const std::array<unsigned char, 64>& blake2b,
                                  std::string_view signature_member, std::string_view public_key);

// The version the release's signer put into the trusted comment as a "version:X.Y.Z" token,
// or none when there is no such token. Read it only after the signature has passed.
std::optional<std::string> signed_version(std::string_view signature_member);

}  // namespace varnel
