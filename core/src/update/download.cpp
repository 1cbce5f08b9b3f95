#include "update/download.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <random>
#include <thread>

#include "base/http_client.hpp"
#include "base/http_texts.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "update/partial_archive.hpp"
#include "update/stream_hashers.hpp"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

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

namespace {

// The validator to send back as If-Range: a strong ETag, else Last-Modified (a weak ETag may
// not be used for ranges).
std::string validator_of(const HttpResponseHead& head) {
  const std::string etag = head.header("etag");
  if (!etag.empty() && !etag.starts_with("W/")) return etag;
  return head.header("last-modified");
}

// The first byte and the whole length a 206 answer names ("bytes 100-199/200"; the length may
// be "*").
struct ContentRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> length;
};

std::optional<ContentRange> content_range(const HttpResponseHead& head) {
  const std::string header = head.header("content-range");
  std::string_view text = header;
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  ContentRange range;
  const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) {
      return std::nullopt;
    }
    return value;
  };
  const std::size_t dash = text.find('-');
  const std::size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = number(text.substr(0, dash));
  if (!first) return std::nullopt;
  range.first = *first;
  if (text.substr(slash + 1) != "*") range.length = number(text.substr(slash + 1));
  return range;
}

// Failures a later attempt may not meet: the network or the host had a bad moment.
bool worth_another_attempt(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::Dns:
    case HttpFailureKind::Refused:
    case HttpFailureKind::Stalled:
    case HttpFailureKind::Dropped:
    case HttpFailureKind::Other:
      return true;
    default:
      return false;
  }
}

bool status_worth_another_attempt(long status) {
  return status == 408 || status == 429 || status >= 500;
}

bool cancelled(const DownloadOptions& options) {
  return options.cancel != nullptr && options.cancel->load();
}

// Waits before the next attempt: the first pause doubled for each attempt after the second,
// times a random factor between 0.75 and 1.25, so many launchers that lost the same host do
// not come back in step. False when the download was cancelled meanwhile.
bool pause_before(int attempt, const DownloadOptions& options) {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_real_distribution<double> jitter(0.75, 1.25);
  const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(
      options.first_retry_pause * (1 << std::min(attempt - 1, 10)) * jitter(random));
  const auto until = Clock::now() + pause;
  while (Clock::now() < until) {
    if (cancelled(options)) return false;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
  }
  return !cancelled(options);
}

bool disk_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// What one download holds while its attempts run: the bytes, their hashes and their copy on
// disk. Starting over drops all three together.
struct Received {
  ArchiveBytes bytes;
  std::unique_ptr<StreamHashers> hashers;
  std::string validator;

  void start_over(PartialArchive* partial) {
    hashers.reset();  // joins the threads before the bytes they read go
    bytes = ArchiveBytes();
    hashers = std::make_unique<StreamHashers>(partial != nullptr ? partial->fd() : -1);
  }
};

}  // namespace

Result<DownloadedArchive> download_release(const std::string& url, std::string_view expected_sha256,
                                           const DownloadOptions& options) {
  if (sodium_init() < 0) return fail(kCryptoUnavailable);
  const std::string expected = prepared_digest(expected_sha256);

  // The partial archive is a convenience: without it the download runs in memory.
  std::optional<PartialArchive> partial;
  if (options.partial_folder) {
    auto opened = PartialArchive::open(*options.partial_folder, expected);
    if (opened) {
      partial.emplace(std::move(opened.value()));
    } else {
      log::warn("download: the received bytes are kept in memory only: " + opened.error());
    }
  }
  PartialArchive* kept = partial ? &*partial : nullptr;

  Received received;
  received.start_over(nullptr);
  if (kept != nullptr) {
    received.hashers = std::make_unique<StreamHashers>(kept->fd());
    if (kept->size() > 0 && !kept->validator().empty() && kept->size() <= options.cap) {
      // Bytes of an earlier run: hashed again, not written again.
      auto read = kept->read(
          [&](std::span<const unsigned char> piece) {
            received.bytes.append(piece,
                                  [&](auto stored) { received.hashers->feed(stored, false); });
          },
          ArchiveBytes::kBlockSize);
      if (read) {
        received.validator = kept->validator();
        log::info("download: continuing from " + std::to_string(received.bytes.size()) +
                  " bytes kept earlier");
      } else {
        received.start_over(kept);
      }
    }
    if (received.bytes.size() == 0) {
      if (auto reset = kept->restart({}); !reset) {
        log::warn("download: " + reset.error());
        partial.reset();
        kept = nullptr;
        received.start_over(nullptr);
      }
    }
  }

  ProgressThrottle progress(options.progress);
  HttpClient client({.follow_redirects = true,
                     .stall = options.stall,
                     .https_only = options.https_only,
                     .proxy = options.proxy,
                     .cancel = options.cancel,
                     .receive_buffer = 512 * 1024});

  const int attempts = std::max(1, options.attempts);
  std::uint64_t fetched = 0;
  std::string last_error;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      if (!pause_before(attempt - 1, options)) return fail(kHttpCancelled);
      log::info("download: attempt " + std::to_string(attempt) + " after: " + last_error);
    }
    const std::uint64_t from = received.bytes.size();
    HttpRequest request{.url = url};
    if (from > 0 && !received.validator.empty()) {
      request.headers = {"Range: bytes=" + std::to_string(from) + "-",
                         "If-Range: " + received.validator};
    } else if (from > 0) {
      // Without a validator the kept bytes cannot be matched to the file: start over.
      received.start_over(kept);
      if (kept != nullptr) (void)kept->restart({});
    }
    const bool ranged = !request.headers.empty();

    std::optional<std::uint64_t> whole;  // the archive's length, when the answer told it
    std::string refused;                 // why the head or a body byte was refused
    bool retry_status = false;
    bool fresh_answer = false;  // this answer began at the first byte
    const auto check = [&](const HttpResponseHead& head) {
      if (head.status == 206 && ranged) {
        const auto range = content_range(head);
        if (range && range->first == from) {
          whole = range->length;
          return true;
        }
        // A range other than the one asked for: take the whole file instead.
        refused = "unexpected range";
        retry_status = true;
        return false;
      }
      if (head.status == 200) {
        // A host that ignores Range, or whose file changed since the kept bytes (If-Range
        // did not match), sends the whole file: start over from its first byte.
        if (from > 0) log::info("download: the host sent the whole archive again");
        received.start_over(kept);
        received.validator = validator_of(head);
        if (kept != nullptr) {
          if (auto reset = kept->restart(received.validator); !reset) {
            refused = reset.error();
            return false;
          }
        }
        fresh_answer = true;
        return true;
      }
      if (head.status == 416 && ranged) {
        // The kept bytes do not fit the file on the host any more.
        refused = "range not satisfiable";
        retry_status = true;
        return false;
      }
      refused = http_status_text(head.status, head.reason);
      retry_status = status_worth_another_attempt(head.status);
      return false;
    };
    bool too_large = false;
    int write_error = 0;
    // Where the body ends, once the answer told: the read that finds the end then needs no
    // fresh block of the archive, only the spare byte. A body that goes on past it is read
    // on in whole pieces, and its digest judges it.
    std::optional<std::uint64_t> body_end;
    bool past_body_end = false;
    std::array<unsigned char, 1> spare{};
    const auto sink = [&](std::span<const unsigned char> bytes,
                          std::optional<std::uint64_t> announced) {
      const std::uint64_t expected_end = whole.value_or(announced ? from + *announced : 0);
      if (whole || announced) body_end = expected_end;
      if (expected_end > options.cap || bytes.size() > options.cap - received.bytes.size()) {
        too_large = true;
        return false;
      }
      if (const int error = received.hashers->write_error(); error != 0) {
        write_error = error;
        return false;
      }
      fetched += bytes.size();
      const auto feed = [&](auto stored) { received.hashers->feed(stored, kept != nullptr); };
      if (bytes.data() == spare.data()) {
        past_body_end = true;
        received.bytes.append(bytes, feed);  // more than the answer announced
      } else {
        received.bytes.commit(bytes.size(), feed);  // read in place, at the archive's end
      }
      progress.on_bytes(
          received.bytes.size(),
          whole ? whole : (announced ? std::optional(from + *announced) : std::nullopt));
      return true;
    };

    // The body goes straight into the archive's free room; a byte past the cap still finds
    // room, so the sink sees it and refuses the answer.
    const auto place = [&](std::size_t most) -> std::span<unsigned char> {
      if (body_end && !past_body_end && received.bytes.size() >= *body_end) return spare;
      const std::uint64_t left =
          options.cap - std::min<std::uint64_t>(options.cap, received.bytes.size());
      return received.bytes.room(left >= most ? most : static_cast<std::size_t>(left) + 1);
    };
    const HttpOutcome outcome = client.transfer(request, sink, check, place);
    if (too_large) {
      if (kept != nullptr) kept->remove();
      return fail(kArchiveTooLarge);
    }
    // The copy on disk is written behind the transfer, so a write may fail after the last
    // byte came in: looked at again once the writer has caught up, so a full disk is told
    // the same way however fast the transfer was.
    const auto write_failure = [&](int error) -> Result<DownloadedArchive> {
      if (kept != nullptr) kept->remove();
      if (disk_full(error)) return fail(kDiskFullPrefix + os_error_text(error));
      return fail(kPartialWriteFailedPrefix + os_error_text(error));
    };
    if (write_error != 0) return write_failure(write_error);
    if (const int error = received.hashers->write_error(); error != 0) return write_failure(error);
    if (outcome.ok()) {
      // Bytes of an earlier answer or run went into the archive: if the digest fails, they
      // may be what is wrong, so the archive is fetched whole once more.
      const bool spliced = ranged && !fresh_answer;
      const StreamHashers::Digests digests = received.hashers->finish();
      if (const int error = received.hashers->write_error(); error != 0) {
        return write_failure(error);
      }
      progress.finish(received.bytes.size());
      if (received.bytes.size() < options.minimum_size) {
        if (kept != nullptr) kept->remove();
        return fail(kArchiveTooSmall);
      }
      // An empty digest means the hash itself failed; it never equals a prepared 64-digit
      // text of a real digest, and an empty expected text must not match it either.
      if (digests.sha256_hex.empty() || expected != digests.sha256_hex) {
        if (spliced && attempt < attempts) {
          log::warn("download: the resumed archive does not match its digest; fetching it whole");
          received.start_over(kept);
          if (kept != nullptr) (void)kept->restart({});
          last_error = kDigestMismatch;
          continue;
        }
        if (kept != nullptr) kept->remove();
        return fail(kDigestMismatch);
      }
      if (kept != nullptr) kept->remove();
      return DownloadedArchive{
          .bytes = std::move(received.bytes), .blake2b = digests.blake2b, .fetched = fetched};
    }
    if (outcome.failure == HttpFailureKind::Cancelled) {
      // The bytes so far stay in the partial archive once the writer has caught up.
      received.hashers->finish();
      return fail(kHttpCancelled);
    }
    if (outcome.failure == HttpFailureKind::CallerRefused) {
      if (refused.empty()) return fail(outcome.error);
      if (refused == "unexpected range" || refused == "range not satisfiable") {
        received.start_over(kept);
        if (kept != nullptr) (void)kept->restart({});
        last_error = refused;
        if (attempt >= attempts) return fail(http_status_text(416, {}));
        continue;
      }
      if (!retry_status || attempt >= attempts) return fail(refused);
      last_error = refused;
      continue;
    }
    if (!worth_another_attempt(outcome.failure) || attempt >= attempts) {
      return fail(outcome.error);
    }
    last_error = outcome.error;
  }
}

Result<ArchiveBytes> download_verified(const std::string& url, std::string_view expected_sha256,
                                       const DownloadOptions& options) {
  auto archive = download_release(url, expected_sha256, options);
  if (!archive) return fail(archive.error());
  return std::move(archive.value().bytes);
}

}  // namespace varnel
