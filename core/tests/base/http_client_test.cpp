/*
 * Runs HttpClient against small local servers that send raw answers, so a test decides the bytes
 * on the wire. The tests fix the kind and text of failures, the head and body as they arrive,
 * reading straight into the caller's memory, and the following of redirects. A transfer hands the
 * body to a sink piece by piece, can show the head to a second callback and can ask a third for
 * memory to read into. It ends in an outcome that tells the failure or holds the head.
 */
#include "base/http_client.hpp"

#include <gtest/gtest.h>

#include "base/http_texts.hpp"
#include "base/page_text.hpp"
#include "base/text.hpp"
#include "raw_http_server.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Makes a new client for each request, so no connection carries over from one case to the next.
// With a null body the bytes are dropped; the sink still returns true, so the caller's side does
// not stop the transfer.
HttpOutcome fetch(const HttpClientOptions& options, const HttpRequest& request,
                  std::string* body = nullptr) {
  HttpClient client(options);
  return client.transfer(request, [&](std::span<const unsigned char> bytes, auto) {
    if (body != nullptr) body->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  });
}

// Each failure has its kind, for the callers that retry or resume, and a text the page
// recognises as its code.
TEST(HttpClient, FailuresAreNamedByKindAndReachThePageAsTheirCode) {
  // Announces 10 bytes, sends 3 and is done.
  testing::RawHttpServer cut_short("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  // The first chunk is whole. The second announces 5 bytes but holds 2, and no closing chunk
  // follows.
  testing::RawHttpServer cut_chunks(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n5\r\nab");
  testing::RawHttpServer not_http("\x16\x03\x01 this is no HTTP answer\r\n\r\n");
  // Answers any path with the same redirect, so following it would go on forever without a limit.
  testing::RawHttpServer loop([](const std::string&) {
    return std::string("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
  });
  testing::RawHttpServer to_ftp(
      "HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
  std::string closed_port;
  {
    // The server is gone at the end of this block, which leaves the address of a port where
    // nothing listens any more.
    testing::RawHttpServer gone("");
    closed_port = gone.base_url();
  }
  struct Case {
    const char* name;
    std::string url;
    HttpFailureKind kind;
    std::string_view code;
  };
  const Case cases[] = {
      {"nothing listens", closed_port + "/", HttpFailureKind::Refused, "http.refused"},
      {"not an http address", "ftp://127.0.0.1/x", HttpFailureKind::Other, "http.bad_address"},
      {"body shorter than announced", cut_short.base_url() + "/", HttpFailureKind::Dropped,
       "http.dropped"},
      {"chunks cut short", cut_chunks.base_url() + "/", HttpFailureKind::Dropped, "http.dropped"},
      {"answer that is not HTTP", not_http.base_url() + "/", HttpFailureKind::Dropped,
       "http.dropped"},
      {"redirects without end", loop.base_url() + "/", HttpFailureKind::Other,
       "http.too_many_redirects"},
      {"redirect away from http", to_ftp.base_url() + "/", HttpFailureKind::Other,
       "http.bad_address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = fetch({.follow_redirects = true, .stall = 10s}, {.url = c.url});
    EXPECT_EQ(outcome.failure, c.kind) << outcome.error;
    EXPECT_EQ(text_code(kHttpPageTexts, outcome.error), c.code) << outcome.error;
  }
  // The first request and ten followed redirects make 11; the next redirect is the one too many.
  EXPECT_EQ(loop.requests().size(), 11u);
}

// The bytes as the server stored them (a ranged download must never get them decoded), the
// head with names in lower case, and the announced length.
TEST(HttpClient, TheBodyArrivesAsSentWithTheHeadAndItsLength) {
  // The length is given because the text holds zero bytes: without it the string would end after
  // the first three.
  const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00", 16);
  testing::RawHttpServer server(
      "HTTP/1.1 200 All Fine\r\nX-Second: 2\r\nContent-Encoding: gzip\r\n"
      "x-first:  1 \r\nContent-Length: 16\r\n\r\n" +
      gzipped);
  HttpClient client({});
  std::string body;
  std::optional<std::uint64_t> announced;
  HttpResponseHead seen;
  const auto outcome = client.transfer(
      {.url = server.base_url() + "/archive"},
      [&](std::span<const unsigned char> bytes, std::optional<std::uint64_t> length) {
        body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        announced = length;
        return true;
      },
      [&](const HttpResponseHead& head) {
        // Copied, so the head can be looked at after the transfer.
        seen = head;
        return true;
      });
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(body, gzipped);
  EXPECT_EQ(announced, 16u);
  EXPECT_EQ(seen.status, 200);
  EXPECT_EQ(seen.reason, "All Fine");
  EXPECT_EQ(seen.header("x-second"), "2");
  // The server sent this value with spaces on both sides, and they are gone here. X-Second above
  // is found under its lower-case name.
  EXPECT_EQ(seen.header("x-first"), "1");
  EXPECT_EQ(seen.header("content-encoding"), "gzip");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The client must not invite compression. This server sends gzip all the same, and the body
  // check above shows it was not unpacked.
  EXPECT_EQ(lower_ascii(requests[0]).find("accept-encoding"), std::string::npos) << requests[0];
}

// With a place, each read lands in the caller's memory and the sink is handed exactly what
// landed there, so a caller can keep the bytes without copying them; a place with no room
// refuses the answer.
TEST(HttpClient, ABodyReadInPlaceLandsInTheCallersMemory) {
  std::string sent(300'000, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so a piece that is lost or
  // lands at the wrong offset shows in the comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  testing::RawHttpServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sent.size()) + "\r\n\r\n" + sent);
  // Ten bytes to spare, so a further request for room after the last byte would not get an empty
  // span, which counts as a refusal.
  std::vector<unsigned char> memory(sent.size() + 10);
  std::size_t filled = 0;
  std::span<unsigned char> offered;
  HttpClient client({.receive_buffer = 64 * 1024});
  const auto outcome = client.transfer(
      {.url = server.base_url() + "/"},
      [&](std::span<const unsigned char> bytes, auto) {
        // The sink must get the start of the span offered last, perhaps not all of it. filled
        // moves on by what really came, so the next offer begins right behind it and leaves no
        // gap.
        EXPECT_EQ(bytes.data(), offered.data());
        EXPECT_LE(bytes.size(), offered.size());
        filled += bytes.size();
        return true;
      },
      nullptr,
      [&](std::size_t most) {
        EXPECT_EQ(most, 64u * 1024);
        // Odd sizes, so reads end inside what was offered.
        offered = std::span(memory).subspan(filled, std::min<std::size_t>(most, 10'007));
        return offered;
      });
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(std::string(memory.begin(), memory.begin() + static_cast<long>(filled)), sent);

  // The same client is used again, now with a callback that offers no room. The failure has a kind
  // of its own, apart from those the network or server causes.
  const auto refused = client.transfer(
      {.url = server.base_url() + "/"}, [](auto, auto) { return true; }, nullptr,
      [](std::size_t) { return std::span<unsigned char>(); });
  EXPECT_EQ(refused.failure, HttpFailureKind::CallerRefused);
}

// Like a browser: 303 (and 301, 302) ask again with GET and no body; 307 and 308 repeat the
// request as it was. A relative location is taken against the address that gave it.
TEST(HttpClient, RedirectsAreFollowedAsBrowsersDo) {
  testing::RawHttpServer server([](const std::string& request) {
    // Cuts the path out of the request line. In "POST /temporary HTTP/1.1" the first space is at 4
    // and " HTTP/" at 15, so 15 - 4 - 1 = 10 characters are taken from position 5.
    const auto path =
        request.substr(request.find(' ') + 1, request.find(" HTTP/") - request.find(' ') - 1);
    if (path == "/see-other")
      return std::string(
          "HTTP/1.1 303 See Other\r\nLocation: /done\r\n"
          "Content-Length: 0\r\n\r\n");
    // This location has no leading slash: taken against /temporary it becomes /done.
    if (path == "/temporary")
      return std::string(
          "HTTP/1.1 307 Temporary\r\nLocation: done\r\n"
          "Content-Length: 0\r\n\r\n");
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  for (const std::string path : {"/see-other", "/temporary"}) {
    SCOPED_TRACE(path);
    std::string body;
    const auto outcome = fetch({.follow_redirects = true},
                               {.url = server.base_url() + path,
                                .headers = {"Content-Type: application/json"},
                                .post_body = std::string(R"({"a":1})")},
                               &body);
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(body, "ok");
  }
  const auto requests = server.requests();
  // Two requests for each path, in the order of the loop: 0 and 1 come from /see-other, 2 and 3
  // from /temporary.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(requests[1].starts_with("GET /done ")) << requests[1];
  EXPECT_EQ(requests[1].find(R"({"a":1})"), std::string::npos);
  EXPECT_TRUE(requests[3].starts_with("POST /done ")) << requests[3];
  EXPECT_TRUE(requests[3].ends_with(R"({"a":1})")) << requests[3];

  // Without following, the redirect is the answer.
  const auto unfollowed = fetch({}, {.url = server.base_url() + "/see-other"});
  // A redirect that is not followed counts as a success, with its status and location in the head.
  ASSERT_TRUE(unfollowed.ok()) << unfollowed.error;
  EXPECT_EQ(unfollowed.head.status, 303);
  EXPECT_EQ(unfollowed.head.header("location"), "/done");
}

}  // namespace
}  // namespace varnel
