#include "update/download.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

#include "base/http_client.hpp"
#include "base/text.hpp"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

std::string hex(const unsigned char* digest, std::size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0F]);
  }
  return text;
}

// SHA-256 through OpenSSL, which uses the processor's SHA instructions.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  }
  void update(std::span<const unsigned char> bytes) {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
  }
  // Empty when hashing failed.
  std::string hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
    return hex(digest, length);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  bool ok_ = false;
};

// At most ten reports a second while the body streams in, and always the last one.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(const DownloadProgress& report) : report_(report) {}
  void on_bytes(std::uint64_t received, std::optional<std::uint64_t> total) {
    total_ = total;
    if (!report_) return;
    const auto now = Clock::now();
    if (now - last_ < kProgressInterval) return;
    last_ = now;
    report_(received, total);
  }
  void finish(std::uint64_t received) {
    if (report_) report_(received, total_);
  }

 private:
  const DownloadProgress& report_;
  Clock::time_point last_{};
  std::optional<std::uint64_t> total_;
};

}  // namespace

std::string sha256_hex(const ArchiveBytes& bytes) {
  Sha256 sha;
  for (const auto chunk : bytes.chunks()) sha.update(chunk);
  return sha.hex_digest();
}

std::string prepared_digest(std::string_view expected) {
  constexpr std::string_view kPrefix = "sha256:";
  expected = trim_ascii(expected);
  while (expected.starts_with(kPrefix)) expected.remove_prefix(kPrefix.size());
  return lower_ascii(expected);
}

Result<DownloadedArchive> download_release(const std::string& url, std::string_view expected_sha256,
                                           const DownloadOptions& options) {
  if (sodium_init() < 0) return fail(kCryptoUnavailable);
  DownloadedArchive archive;
  Sha256 sha;
  crypto_generichash_state blake;
  crypto_generichash_init(&blake, nullptr, 0, archive.blake2b.size());
  ProgressThrottle progress(options.progress);
  bool too_large = false;

  const auto sink = [&](std::span<const unsigned char> bytes,
                        std::optional<std::uint64_t> announced) {
    if ((announced && *announced > options.cap) ||
        bytes.size() > options.cap - archive.bytes.size()) {
      too_large = true;
      return false;
    }
    archive.bytes.append(bytes);
    // Both digests follow the bytes as they come, so the last byte leaves only comparisons.
    sha.update(bytes);
    crypto_generichash_update(&blake, bytes.data(), bytes.size());
    progress.on_bytes(archive.bytes.size(), announced);
    return true;
  };
  HttpClient client({.limits = {.total = options.total_limit},
                     .follow_redirects = true,
                     .fresh_connections = true});
  auto received = client.send({.url = url}, sink);
  if (too_large) return fail(kArchiveTooLarge);
  if (!received) return fail(received.error());
  progress.finish(archive.bytes.size());

  if (archive.bytes.size() < kMinimumArchiveSize) return fail(kArchiveTooSmall);
  const std::string actual = sha.hex_digest();
  // An empty digest means the hash itself failed; it never equals a prepared 64-digit text
  // of a real digest, and an empty expected text must not match it either.
  if (actual.empty() || prepared_digest(expected_sha256) != actual) return fail(kDigestMismatch);
  crypto_generichash_final(&blake, archive.blake2b.data(), archive.blake2b.size());
  return archive;
}

Result<ArchiveBytes> download_verified(const std::string& url, std::string_view expected_sha256,
                                       std::chrono::milliseconds total_limit) {
  auto archive = download_release(url, expected_sha256, {.total_limit = total_limit});
  if (!archive) return fail(archive.error());
  return std::move(archive.value().bytes);
}

}  // namespace varnel
