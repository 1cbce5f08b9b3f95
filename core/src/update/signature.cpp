/*
 * Checks minisign signatures over an archive and reads the version named in a trusted comment.
 * verify_signature hashes the archive chunk by chunk with BLAKE2b and passes the 64-byte result to
 * verify_prehashed_signature, which decodes the base64 member, parses its text and the public key,
 * and then checks two Ed25519 signatures with that key. Decoding and parsing errors travel up as
 * text, with a prefix added at each stage. signed_version parses the same kind of member without
 * checking a signature, so a caller has to verify that member separately.
 */
#include "update/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace varnel {
namespace {

constexpr std::array<unsigned char, 2> kPrehashed{'E', 'D'};
constexpr std::array<unsigned char, 2> kLegacy{'E', 'd'};
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Accepts only text that decodes to exactly N bytes and leaves `out` untouched otherwise. A
// signature line that decodes to 70 bytes fails with "signature line: 70 bytes where 74 were
// expected".
template <std::size_t N>
Status decode_fixed(std::string_view text, std::array<unsigned char, N>& out, const char* what) {
  auto bytes = decode_base64(text);
  if (!bytes) return fail(std::string(what) + ": " + bytes.error());
  if (bytes.value().size() != N) {
    return fail(std::string(what) + ": " + std::to_string(bytes.value().size()) + " bytes where " +
                std::to_string(N) + " were expected");
  }
  std::copy(bytes.value().begin(), bytes.value().end(), out.begin());
  return ok_status();
}

bool is_base64_symbol(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // sodium_init returns 1 when the library is already set up, so repeated calls are fine and only
  // a negative result is a failure.
  if (sodium_init() < 0) return fail(kCryptoUnavailable);
  // The library's decoder takes every byte above 0x7F for "/", so a text that minisign
  // refuses would decode; only the alphabet and the padding pass here.
  const auto foreign = std::find_if(text.begin(), text.end(), [](char c) {
    return !is_base64_symbol(static_cast<unsigned char>(c));
  });
  if (foreign != text.end()) {
    return fail("invalid symbol at offset " + std::to_string(foreign - text.begin()));
  }
  if (text.size() % 4 != 0) return fail("invalid length " + std::to_string(text.size()));
  // Four symbols give at most three bytes; padding makes it fewer. "QUI=" reserves 3 bytes and
  // decodes to the 2 bytes "AB", so the resize below drops the spare one.
  std::string bytes(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  const int status =
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  const auto stopped = static_cast<std::size_t>((end ? end : text.data()) - text.data());
  // Because `end` is passed, the library reports success even when it stops early. "QQ==QUI="
  // stops after the first padding, at offset 4 of 8, and only the length comparison refuses it.
  if (status != 0 || stopped != text.size()) {
    return fail("invalid symbol at offset " + std::to_string(stopped));
  }
  bytes.resize(length);
  return bytes;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 4)
    return fail("a signature file has four lines, found " + std::to_string(lines.size()));
  // The size check above makes begin() + 4 valid. Empty lines after the fourth are tolerated.
  if (std::any_of(lines.begin() + 4, lines.end(), [](std::string_view l) { return !l.empty(); })) {
    return fail("unexpected text after the global signature");
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return fail("the first line must start with \"untrusted comment: \"");
  }
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return fail("the third line must start with \"trusted comment: \"");
  }

  MinisignSignature signature;
  std::array<unsigned char, 74> packed{};
  if (auto ok = decode_fixed(lines[1], packed, "signature line"); !ok) return fail(ok.error());
  // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  std::copy_n(packed.begin(), 2, signature.algorithm.begin());
  std::copy_n(packed.begin() + 2, 8, signature.key_id.begin());
  std::copy_n(packed.begin() + 10, 64, signature.signature.begin());
  if (signature.algorithm != kPrehashed && signature.algorithm != kLegacy) {
    return fail("unknown signature algorithm");
  }
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (auto ok = decode_fixed(lines[3], signature.global_signature, "global signature"); !ok) {
    return fail(ok.error());
  }
  return signature;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  std::array<unsigned char, 42> packed{};
  if (auto ok = decode_fixed(trim_ascii(text), packed, "public key"); !ok) return fail(ok.error());
  // Keys carry the tag "Ed" even though the signatures accepted later carry "ED". The remaining 40
  // of the 42 bytes are the key id and the 32-byte key.
  if (packed[0] != 'E' || packed[1] != 'd') return fail("public key: not an Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(packed.begin() + 2, 8, key.key_id.begin());
  std::copy_n(packed.begin() + 10, 32, key.key.begin());
  return key;
}

Status verify_prehashed_signature(const std::array<unsigned char, 64>& blake2b,
                                  std::string_view signature_member, std::string_view public_key) {
  // decode_base64 also initialises libsodium, so a caller that already has the hash can start
  // here.
  auto file = decode_base64(trim_ascii(signature_member));
  if (!file) return fail(kSignatureBase64Prefix + file.error());
  if (auto bad = utf8::first_invalid(file.value())) {
    return fail(std::string(kSignatureTextPrefix) + "invalid UTF-8 at offset " +
                std::to_string(*bad));
  }
  auto signature = parse_minisign_signature(file.value());
  if (!signature) return fail(kSignatureParsePrefix + signature.error());
  auto key = parse_minisign_public_key(public_key);
  if (!key) return fail(kPublicKeyPrefix + key.error());

  const MinisignSignature& sig = signature.value();
  const MinisignPublicKey& pk = key.value();
  // Legacy signatures sign the raw file; only the pre-hashed form is accepted.
  if (sig.algorithm != kPrehashed || sig.key_id != pk.key_id) return fail(kSignatureRejected);
  if (crypto_sign_verify_detached(sig.signature.data(), blake2b.data(), blake2b.size(),
                                  pk.key.data()) != 0) {
    return fail(kSignatureRejected);
  }

  // The global signature binds the trusted comment to this signature.
  std::string signed_comment(sig.signature.begin(), sig.signature.end());
  // The signed message is the 64 signature bytes followed directly by the comment without its
  // prefix: a 20-byte comment makes 84 bytes.
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), pk.key.data()) != 0) {
    return fail(kSignatureRejected);
  }
  return ok_status();
}

Status verify_signature(const ArchiveBytes& archive, std::string_view signature_member,
                        std::string_view public_key) {
  if (sodium_init() < 0) return fail(kCryptoUnavailable);
  crypto_generichash_state state;
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // The output length is part of the BLAKE2b parameters, so init and final must be given the same
  // size.
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  for (const auto chunk : archive.chunks()) {
    crypto_generichash_update(&state, chunk.data(), chunk.size());
  }
  crypto_generichash_final(&state, hash.data(), hash.size());
  return verify_prehashed_signature(hash, signature_member, public_key);
}

std::optional<std::string> signed_version(std::string_view signature_member) {
  auto file = decode_base64(trim_ascii(signature_member));
  if (!file) return std::nullopt;
  auto signature = parse_minisign_signature(file.value());
  if (!signature) return std::nullopt;
  std::string_view comment = signature.value().trusted_comment;
  constexpr std::string_view kToken = "version:";
  // Tokens are separated by white space; the first "version:" token counts.
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const auto end = comment.find_first_of(" \t");
    const std::string_view token = comment.substr(0, end);
    // For "timestamp:5 version:1.2" the first token is skipped and "1.2" is returned. A bare
    // "version:" gives an empty string, not nullopt.
    if (token.starts_with(kToken)) return std::string(token.substr(kToken.size()));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace varnel
