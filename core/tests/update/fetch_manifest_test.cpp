/*
 * Checks fetch_manifest against a loopback server: what it sends, how it reads the answer, and
 * which error text each kind of failure gives. Handlers run on the server's threads, so what they
 * share with the test is guarded by a mutex. The failures range from error statuses and a silent
 * host to a closed port, an unknown name and a plain address where only https is allowed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/http_texts.hpp"
#include "test_support.hpp"
#include "update/fetch_manifest.hpp"
#include "update_fixtures.hpp"

namespace varnel {
namespace {

using testing::LoopbackServer;

struct SeenRequest {
  std::string path;
  std::string t;
  std::string cache_control;
  std::string pragma;
};

TEST(UpdateFetchManifest, AsksPastCachesAndReadsTheBodyWhateverTheStatus) {
  LoopbackServer host;
  std::mutex mutex;
  SeenRequest seen;
  host.routes().Get("/launcher/portable-latest.json", [&](const httplib::Request& request,
                                                          httplib::Response& response) {
    std::lock_guard lock(mutex);
    seen = {request.path, request.get_param_value("t"), request.get_header_value("Cache-Control"),
            request.get_header_value("Pragma")};
    // The bytes FF and FE cannot occur in valid UTF-8, so each must turn into one replacement
    // character.
    response.set_content("{\"version\":\"1.3.8-\xff\xfe\"}", "application/json");
  });
  host.start();

  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto manifest = fetch_manifest(host.url("/launcher/portable-latest.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  // Invalid UTF-8 becomes U+FFFD instead of failing the read.
  EXPECT_EQ(manifest.value().version, "1.3.8-\xEF\xBF\xBD\xEF\xBF\xBD");
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.cache_control, "no-cache");
  EXPECT_EQ(seen.pragma, "no-cache");
  // The query carries the current time in whole seconds, which makes the address differ from one
  // second to the next. A missing or non-numeric value makes stoll throw and the test fail.
  const long long t = std::stoll(seen.t);
  EXPECT_GE(t, before);
  // The range leaves a minute for a slow machine.
  EXPECT_LE(t, before + 60);
}

TEST(UpdateFetchManifest, AnErrorStatusIsNamedInsteadOfReadingItsPageAsTheManifest) {
  LoopbackServer host;
  host.routes().Get(R"(/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1]);
    response.set_content("<html><body><h1>Oops</h1></body></html>", "text/html");
  });
  host.start();
  // The page is HTML, so reading it as a manifest would give a different error; the expected text
  // comes from the status alone.
  for (const auto& [status, text] :
       {std::pair{"404", "HTTP 404 Not Found"}, std::pair{"503", "HTTP 503 Service Unavailable"}}) {
    SCOPED_TRACE(status);
    auto manifest = fetch_manifest(host.url(std::string("/") + status));
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), text);
  }
}

TEST(UpdateFetchManifest, AHostThatStopsSendingIsAStallAndAClosedPortIsARefusal) {
  LoopbackServer host;
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  host.routes().Get("/held", [&](const httplib::Request&, httplib::Response& response) {
    // Holds the answer back until the client has given up.
    std::unique_lock lock(mutex);
    // The wait is bounded, so the handler ends even if nobody releases it. The predicate also
    // covers a release that comes before the wait begins.
    changed.wait_for(lock, testing::kPatience, [&] { return released; });
    response.set_content("{\"version\":\"9\"}", "application/json");
  });
  host.start();
  auto late = fetch_manifest(host.url("/held"), {.stall = std::chrono::seconds(1)});
  {
    // Released before the first ASSERT, so that a failed check does not leave the handler waiting.
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), std::string(kHttpStalledPrefix) + "1" + kHttpStalledSuffix);

  auto refused = fetch_manifest("http://127.0.0.1:1/launcher/portable-latest.json");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(kHttpRefusedPrefix)) << refused.error();

  // The .invalid ending is reserved and never names a real host, so the lookup has to fail.
  auto unknown = fetch_manifest("http://varnel-update-host.invalid/launcher/portable-latest.json");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with(kHttpDnsFailedPrefix)) << unknown.error();

  // The address is plain http and must be turned down for that. The handler is already released,
  // so a request that did reach it would be answered at once and fail the check.
  auto plain = fetch_manifest(host.url("/held"), {.https_only = true});
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with(kHttpPlainRefused)) << plain.error();
}

}  // namespace
}  // namespace varnel
