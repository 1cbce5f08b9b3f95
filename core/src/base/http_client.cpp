/*
 * Runs HTTP exchanges over libsoup's blocking calls and streams each body to the caller's sink.
 * send, get and post_json all end in transfer, which builds a fresh session, follows redirects by
 * itself and reads the final body piece by piece. When a limit or a cancel flag is set, a
 * TransferWatch thread runs beside it: it records why the transfer must end and then cancels the
 * I/O, so that the blocked call returns and transfer turns the recorded reason into a failure
 * kind.
 */
#include "base/http_client.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/http_texts.hpp"
#include "base/json_text.hpp"
#include "base/text.hpp"

namespace varnel {
namespace {

using Clock = std::chrono::steady_clock;

// Gives up one reference, so an Owned must be built from a reference the code holds itself, as
// GIO's and libsoup's constructors return.
template <class T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

// GError and GUri are not GObjects and need release calls of their own. unique_ptr skips the
// deleter for null, so an Error made from a null pointer simply means no error.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using Uri = std::unique_ptr<GUri, UriUnref>;

constexpr std::size_t kDefaultPiece = 64 * 1024;
// Counts redirects followed, not requests sent: the first request and ten redirected ones may go
// out, and a redirect in the eleventh answer fails.
constexpr int kMostRedirects = 10;
// How libsoup itself parses HTTP addresses.
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// Why the watch ended a transfer.
enum class Ending { None, Cancelled, Stalled, NotConnected, PastTotal };

// Watches one transfer from a thread of its own and cancels its I/O when the caller cancels,
// when no body byte came for the stall limit (counted from the start until the first byte),
// when the connection was not made within the connect limit, or when the whole exchange
// passed the total limit. Without any of those it starts no thread.
class TransferWatch {
 public:
  // The thread starts in the body, once all members are initialised, because run() reads them. The
  // options are held by reference and must outlive the watch.
  TransferWatch(const HttpClientOptions& options, GCancellable* cancellable)
      : options_(options), cancellable_(cancellable), last_body_(now()) {
    const bool limited = options.cancel != nullptr || options.stall.count() > 0 ||
                         options.limits.connect.count() > 0 || options.limits.total.count() > 0;
    if (limited) thread_ = std::thread([this] { run(); });
  }
  // finished_ is set under the mutex so that run() cannot miss it between testing it and going to
  // sleep. After the join the thread no longer touches the options or the cancellable.
  ~TransferWatch() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

  void connected() { connected_.store(true); }
  bool was_connected() const { return connected_.load(); }
  void body_arrived() { last_body_.store(now()); }
  Ending ending() const { return ending_.load(); }

 private:
  // Raw ticks, because a plain number fits the atomic both threads use; due() builds the time
  // point again from it.
  static Clock::rep now() { return Clock::now().time_since_epoch().count(); }

  // The order decides which reason wins when one tick finds several limits passed: with stall and
  // connect both at 10 s and no connection made, the answer is Stalled.
  Ending due(Clock::time_point at) const {
    if (options_.cancel != nullptr && options_.cancel->load()) return Ending::Cancelled;
    // A body piece may arrive after `at` was taken; the difference is then negative and cannot
    // count as a stall.
    const auto since_body = at - Clock::time_point(Clock::duration(last_body_.load()));
    if (options_.stall.count() > 0 && since_body >= options_.stall) return Ending::Stalled;
    const auto since_start = at - started_;
    const auto connect = options_.limits.connect;
    if (connect.count() > 0 && !connected_.load() && since_start >= connect) {
      return Ending::NotConnected;
    }
    const auto total = options_.limits.total;
    if (total.count() > 0 && since_start >= total) return Ending::PastTotal;
    return Ending::None;
  }

  void run() {
    // Fine enough for cancelling "within about a second" and for limits of whole seconds.
    constexpr auto kTick = std::chrono::milliseconds(50);
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value: true once the destructor has set finished_, which
    // ends the loop, and false after a tick, which runs the checks.
    while (!wake_.wait_for(lock, kTick, [this] { return finished_; })) {
      const Ending ending = due(Clock::now());
      if (ending == Ending::None) continue;
      // Stored before the cancel, so that ended() already finds the reason when the blocked call
      // returns.
      ending_.store(ending);
      g_cancellable_cancel(cancellable_);
      return;
    }
  }

  const HttpClientOptions& options_;
  GCancellable* cancellable_;
  const Clock::time_point started_ = Clock::now();
  std::atomic<Clock::rep> last_body_;
  std::atomic<bool> connected_{false};
  std::atomic<Ending> ending_{Ending::None};
  // Guards finished_; the atomics above are shared between the two threads without it.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread thread_;
};

// Nothing clears the mark afterwards, so the connect limit covers the transfer's first connection
// and not those made after a redirect.
void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer watch) {
  if (event == G_SOCKET_CLIENT_COMPLETE) static_cast<TransferWatch*>(watch)->connected();
}

// A session for one request: no content decoding (a ranged download must get the bytes as
// stored), the caller's proxy or else GIO's default resolver, and the caller's certificates
// when it names a file.
Result<Owned<SoupSession>> make_session(const HttpClientOptions& options) {
  Owned<SoupSession> session(soup_session_new());
  if (!session) return fail(kHttpClientUnavailable);
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
  if (!options.proxy.empty()) {
    Owned<GProxyResolver> resolver(g_simple_proxy_resolver_new(options.proxy.c_str(), nullptr));
    // The session takes its own reference, so the local one may end with this block.
    soup_session_set_proxy_resolver(session.get(), resolver.get());
  }
  if (!options.ca_file.empty()) {
    GError* raw = nullptr;
    Owned<GTlsDatabase> database(g_tls_file_database_new(options.ca_file.c_str(), &raw));
    const Error error(raw);
    // transfer recognises a Tls failure by this prefix; without it the failure would be reported
    // as Other.
    if (!database) return fail(kHttpTlsFailedPrefix + std::string(error->message));
    soup_session_set_tls_database(session.get(), database.get());
  }
  return session;
}

// The head of the final response: status, reason and every header, names in lower case.
HttpResponseHead read_head(SoupMessage* message) {
  HttpResponseHead head;
  head.status = static_cast<long>(soup_message_get_status(message));
  const char* reason = soup_message_get_reason_phrase(message);
  if (reason != nullptr) head.reason = std::string(trim_ascii(reason));
  // The lambda captures nothing, as a C callback requires; the header list reaches it through the
  // user data pointer.
  soup_message_headers_foreach(
      soup_message_get_response_headers(message),
      [](const char* name, const char* value, gpointer headers) {
        static_cast<std::vector<std::pair<std::string, std::string>>*>(headers)->emplace_back(
            lower_ascii(trim_ascii(name)), std::string(trim_ascii(value)));
      },
      &head.headers);
  return head;
}

// None unless Content-Length frames the body. A chunked body, or one that runs to the connection's
// end, gives the sink no length and skips the byte count at the end of transfer.
std::optional<std::uint64_t> announced_length(SoupMessage* message) {
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

// "Name: value" lines into the request's headers; a line without a value adds nothing.
void add_request_headers(SoupMessage* message, const std::vector<std::string>& lines) {
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  for (const auto& line : lines) {
    // The first colon splits the line, so "X-Time: 10:30" gives the name "X-Time" and the value
    // "10:30".
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name(trim_ascii(std::string_view(line).substr(0, colon)));
    const std::string value(trim_ascii(std::string_view(line).substr(colon + 1)));
    if (name.empty() || value.empty()) continue;
    // Replaces instead of appending: of two lines with the same name, the later one wins.
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpClient::~HttpClient() = default;

// The comparison is exact and read_head stores names in lower case, so asking for "Location" finds
// nothing. An absent header and an empty one look the same to the caller.
std::string HttpResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

// A reason the server sent wins over this table. A status outside the table with no reason, such
// as 418, gives just the prefix and the number.
std::string http_status_text(long status, std::string_view reason) {
  if (reason.empty()) {
    switch (status) {
      case 400:
        reason = "Bad Request";
        break;
      case 401:
        reason = "Unauthorized";
        break;
      case 403:
        reason = "Forbidden";
        break;
      case 404:
        reason = "Not Found";
        break;
      case 408:
        reason = "Request Timeout";
        break;
      case 410:
        reason = "Gone";
        break;
      case 416:
        reason = "Range Not Satisfiable";
        break;
      case 429:
        reason = "Too Many Requests";
        break;
      case 500:
        reason = "Internal Server Error";
        break;
      case 502:
        reason = "Bad Gateway";
        break;
      case 503:
        reason = "Service Unavailable";
        break;
      case 504:
        reason = "Gateway Timeout";
        break;
      default:
        break;
    }
  }
  std::string text = kHttpStatusPrefix + std::to_string(status);
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}

// Drops the failure's kind and keeps its text. A 404 whose body came whole is a success with the
// value 404.
Result<long> HttpClient::send(const HttpRequest& request, const HttpBodySink& sink) {
  HttpOutcome outcome = transfer(request, sink);
  if (!outcome.ok()) return fail(std::move(outcome.error));
  return outcome.head.status;
}

HttpOutcome HttpClient::transfer(const HttpRequest& request, const HttpBodySink& sink,
                                 const HttpHeadCheck& check, const HttpBodyPlace& place) {
  HttpOutcome outcome;
  // Returns a copy of the outcome as filled so far, so a failure after the head was read still
  // carries that head.
  const auto failed = [&](HttpFailureKind kind, std::string text) {
    outcome.failure = kind;
    outcome.error = std::move(text);
    return outcome;
  };
  const bool secure = request.url.starts_with("https://");
  if (options_.https_only && !secure) {
    return failed(HttpFailureKind::PlainHttpRefused, kHttpPlainRefused + request.url);
  }
  auto session = make_session(options_);
  if (!session) {
    const bool tls = session.error().starts_with(kHttpTlsFailedPrefix);
    return failed(tls ? HttpFailureKind::Tls : HttpFailureKind::Other, session.error());
  }
  Owned<GCancellable> cancellable(g_cancellable_new());
  // Declared after the cancellable, so it is destroyed first and its thread is joined while the
  // cancellable still exists.
  TransferWatch watch(options_, cancellable.get());

  const auto stall_text = [&] {
    // Cut down to whole seconds: a limit of 2500 ms reads as 2.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.stall).count();
    return kHttpStalledPrefix + std::to_string(seconds) + kHttpStalledSuffix;
  };
  // What the watch decided takes precedence over the I/O error it caused.
  const auto ended = [&](const GError* error, bool in_body) {
    switch (watch.ending()) {
      case Ending::Cancelled:
        return failed(HttpFailureKind::Cancelled, kHttpCancelled);
      case Ending::Stalled:
        return failed(HttpFailureKind::Stalled, stall_text());
      case Ending::NotConnected:
        // A connection that never opened within the stall limit is a stall like any other.
        if (options_.limits.total.count() == 0 && options_.stall.count() > 0) {
          // With a total limit set, or without a stall limit, the same ending is reported as Other
          // below.
          return failed(HttpFailureKind::Stalled, stall_text());
        }
        return failed(HttpFailureKind::Other,
                      kHttpTimedOutPrefix + std::string("no connection within ") +
                          std::to_string(options_.limits.connect.count()) + " ms");
      case Ending::PastTotal:
        return failed(HttpFailureKind::Other,
                      kHttpTimedOutPrefix + std::string("no whole answer within ") +
                          std::to_string(options_.limits.total.count()) + " ms");
      case Ending::None:
        break;
    }
    const std::string detail = error != nullptr ? error->message : "unknown failure";
    if (error != nullptr && error->domain == G_RESOLVER_ERROR) {
      return failed(HttpFailureKind::Dns, kHttpDnsFailedPrefix + detail);
    }
    // g_error_matches is false for null, so the null test is needed just where error->domain is
    // read directly.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
      return failed(HttpFailureKind::Refused, kHttpRefusedPrefix + detail);
    }
    // Must come before the connection test below, or a TLS error on an open connection would be
    // reported as Dropped.
    if (error != nullptr && error->domain == G_TLS_ERROR) {
      return failed(HttpFailureKind::Tls, kHttpTlsFailedPrefix + detail);
    }
    // An answer that cannot be read as HTTP shares the kind Dropped with a broken connection; the
    // text tells them apart.
    if (g_error_matches(error, SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING) ||
        g_error_matches(error, SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_ENCODING)) {
      return failed(HttpFailureKind::Dropped, kHttpNotHttpPrefix + detail);
    }
    if (in_body || watch.was_connected()) {
      return failed(HttpFailureKind::Dropped, kHttpDroppedPrefix + detail);
    }
    return failed(HttpFailureKind::Other, kHttpCannotConnectPrefix + detail);
  };

  std::string url = request.url;
  // Whether the request goes as the caller made it; after most redirects it becomes a GET.
  bool as_made = true;
  // Each turn sends one request; a redirect changes `url` and goes round again, and any other
  // answer returns from inside the loop. One watch spans all turns, so a chain of redirects shares
  // a single total limit.
  for (int redirects = 0;; ++redirects) {
    GError* raw = nullptr;
    const Uri uri(g_uri_parse(url.c_str(), kUriFlags, &raw));
    Error parse_error(raw);
    // A failed parse leaves the scheme empty, so the one test below refuses malformed addresses
    // and other schemes alike.
    const std::string scheme = uri ? lower_ascii(g_uri_get_scheme(uri.get())) : std::string();
    if (scheme != "http" && scheme != "https") {
      return failed(HttpFailureKind::Other, kHttpBadAddressPrefix + url);
    }
    // An https address stays https through every redirect.
    if (scheme == "http" && (secure || options_.https_only)) {
      // The first address cannot get here: under https_only a plain one was refused above, and
      // `secure` means it began with https.
      return failed(HttpFailureKind::InsecureRedirect, kHttpInsecureRedirect);
    }
    // as_made stays false once cleared: after a 303, a later 307 repeats the GET and not the
    // original POST.
    const bool posting = as_made && request.post_body.has_value();
    Owned<SoupMessage> message(soup_message_new_from_uri(posting ? "POST" : "GET", uri.get()));
    if (!message) return failed(HttpFailureKind::Other, kHttpBadAddressPrefix + url);
    add_request_headers(message.get(), request.headers);
    if (posting) {
      // g_bytes_new copies the text and the message takes its own reference, so the local one is
      // released at once. The null content type leaves a Content-Type header added above
      // unchanged.
      GBytes* bytes = g_bytes_new(request.post_body->data(), request.post_body->size());
      soup_message_set_request_body_from_bytes(message.get(), nullptr, bytes);
      g_bytes_unref(bytes);
    }
    // libsoup must hand redirects back, so that this loop's rules on scheme, count and method
    // apply to each of them.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    // The handler gets a bare pointer to the watch, which outlives the message of every turn.
    g_signal_connect(message.get(), "network-event", G_CALLBACK(on_network_event), &watch);

    // GLib wants a null error pointer on entry; `raw` still is null, since a failure that set it
    // has already returned.
    Owned<GInputStream> body(
        soup_session_send(session.value().get(), message.get(), cancellable.get(), &raw));
    const Error send_error(raw);
    if (!body) return ended(send_error.get(), false);
    outcome.head = read_head(message.get());

    const long status = outcome.head.status;
    const std::string location = outcome.head.header("location");
    // 304 answers a conditional request and is no redirect. It goes to the caller as the final
    // answer, as does a 3xx without a Location.
    if (options_.follow_redirects && status >= 300 && status < 400 && status != 304 &&
        !location.empty()) {
      if (redirects == kMostRedirects) {
        return failed(HttpFailureKind::Other, kHttpTooManyRedirects);
      }
      // Resolves against the current address, not the first one: from the path /a/b, a Location of
      // "c" leads to /a/c.
      const Uri next(g_uri_parse_relative(uri.get(), location.c_str(), kUriFlags, nullptr));
      if (!next) return failed(HttpFailureKind::Other, kHttpBadAddressPrefix + location);
      // The redirect's body is left unread, and neither `check` nor the sink learns of this
      // answer.
      g_input_stream_close(body.get(), nullptr, nullptr);
      char* text = g_uri_to_string(next.get());
      url = text;
      g_free(text);
      // As browsers do: 307 and 308 repeat the request as it was, the others ask with GET.
      if (status != 307 && status != 308) as_made = false;
      continue;
    }

    if (check && !check(outcome.head)) return failed(HttpFailureKind::CallerRefused, {});
    const auto announced = announced_length(message.get());
    const std::size_t most = options_.receive_buffer > 0 ? options_.receive_buffer : kDefaultPiece;
    std::vector<unsigned char> buffer(place ? 0 : most);
    std::uint64_t received = 0;
    for (;;) {
      // `place` is asked again before each read, including the last one, which finds the end and
      // fills nothing. After a 10-byte body has filled the caller's memory, it must still offer at
      // least one byte, or the finished transfer ends as CallerRefused.
      const std::span<unsigned char> piece = place ? place(most) : std::span(buffer);
      if (piece.empty()) return failed(HttpFailureKind::CallerRefused, {});
      const gssize got =
          g_input_stream_read(body.get(), piece.data(), piece.size(), cancellable.get(), &raw);
      const Error read_error(raw);
      if (got < 0) return ended(read_error.get(), true);
      if (got == 0) break;
      received += static_cast<std::uint64_t>(got);
      // Marked before the sink runs, so the sink's own time counts towards the stall limit; a sink
      // slower than that limit gets the transfer cancelled.
      watch.body_arrived();
      if (!sink(piece.first(static_cast<std::size_t>(got)), announced)) {
        return failed(HttpFailureKind::CallerRefused, {});
      }
    }
    // libsoup ends a body at the connection's end without comparing it with its length.
    if (announced && received != *announced) {
      // With 1000 bytes announced and 700 received, the text ends in "700 of 1000 bytes came". The
      // sink has already had those 700.
      return failed(HttpFailureKind::Dropped, kHttpDroppedPrefix + std::to_string(received) +
                                                  " of " + std::to_string(*announced) +
                                                  " bytes came");
    }
    g_input_stream_close(body.get(), nullptr, nullptr);
    // The watch is not asked here: a cancel or limit that comes after the last read does not undo
    // a body that came whole.
    return outcome;
  }
}

// Collects the pieces in order. On a failure the part already collected is dropped and the error
// text alone is returned.
Result<HttpReply> HttpClient::get(const std::string& url) {
  HttpReply reply;
  auto status = send({.url = url}, [&](std::span<const unsigned char> bytes, auto) {
    reply.body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  });
  if (!status) return fail(status.error());
  reply.status = status.value();
  return reply;
}

// The -1 in dump gives compact JSON on one line, and `false` leaves non-ASCII characters as UTF-8
// instead of escaping them.
Result<HttpReply> HttpClient::post_json(const std::string& url, const nlohmann::json& body) {
  // Replacing invalid UTF-8 instead of throwing: a redirect's raw bytes may reach a body.
  HttpRequest request{
      .url = url,
      .headers = {"Content-Type: application/json"},
      .post_body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  HttpReply reply;
  auto status = send(request, [&](std::span<const unsigned char> bytes, auto) {
    reply.body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  });
  // Reached for failed exchanges, not for error statuses; callers must look at reply.status
  // themselves.
  if (!status) return fail(status.error());
  reply.status = status.value();
  return reply;
}

// Does not look at the status: a JSON error body decodes like any other, while an HTML error page
// or an empty body fails in the parser.
Result<nlohmann::json> decode_json(const HttpReply& reply) {
  if (starts_with_byte_order_mark(reply.body)) {
    return fail("error decoding response body: the reply begins with a byte order mark");
  }
  try {
    return nlohmann::json::parse(reply.body);
  } catch (const nlohmann::json::exception& error) {
    return fail(kUndecodableBodyPrefix + std::string(error.what()));
  }
}

}  // namespace varnel
