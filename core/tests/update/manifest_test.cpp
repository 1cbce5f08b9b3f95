#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/http_texts.hpp"
#include "test_support.hpp"
#include "update/fetch_manifest.hpp"
#include "update/manifest.hpp"
#include "update_fixtures.hpp"

namespace varnel {
namespace {

using testing::LoopbackServer;

TEST(UpdateManifest, ReadsEveryMemberAndIgnoresUnknownOnes) {
  auto manifest = parse_manifest(R"({"version":"1.3.8","url":null,"sha256":"x","signature":null,
    "mac":"https://h/a.tar.gz","macSha256":"ab","macSignature":"c2ln","notes":{"ko":[1,2]}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest.value().version, "1.3.8");
  EXPECT_FALSE(manifest.value().url);
  EXPECT_EQ(manifest.value().sha256, "x");
  auto artifact = platform_artifact(manifest.value());
  ASSERT_TRUE(artifact);
  EXPECT_EQ(artifact->url, "https://h/a.tar.gz");
  EXPECT_EQ(artifact->sha256, "ab");
  EXPECT_EQ(artifact->signature, "c2ln");
}

TEST(UpdateManifest, HasNoArtifactUnlessAllThreeMacMembersAreSet) {
  // The other platforms' members are never a fallback.
  auto manifest = parse_manifest(R"({"version":"2.0","url":"u","sha256":"s","signature":"g",
    "mac":"m","macSha256":"d","macSignature":null})");
  ASSERT_TRUE(manifest);
  EXPECT_FALSE(platform_artifact(manifest.value()));
  manifest = parse_manifest(R"({"version":"2.0","macSha256":"d","macSignature":"g"})");
  ASSERT_TRUE(manifest);
  EXPECT_FALSE(platform_artifact(manifest.value()));
}

TEST(UpdateManifest, OffersTheDeltaFromTheInstalledVersionAndNeverLosesTheFullArchiveOverIt) {
  const std::string full =
      R"("version":"1.3.9","mac":"https://h/full.tar.gz","macSha256":"ab","macSignature":"c2ln")";
  const std::string good_entry =
      R"({"from":"v1.3.7","url":"https://h/d","size":12,"sha256":"cd","signature":"c2ln"})";
  struct Case {
    std::string deltas;
    bool offered;
  };
  const Case cases[] = {
      {R"("macDeltas":[{"from":"1.3.6","url":"u","size":1,"sha256":"s","signature":"g"},)" +
           good_entry + "]",
       true},
      {R"("macDeltas":[{"from":"1.3.7","url":"u","size":-1,"sha256":"s","signature":"g"}])", false},
      {R"("macDeltas":[{"from":"1.3.7","url":7,"size":1,"sha256":"s","signature":"g"}])", false},
      {R"("macDeltas":{"from":"1.3.7"})", false},
      {R"("macDeltas":null)", false},
      {R"("macDeltas":[[[[[[[[[[1]]]]]]]]]])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deltas);
    auto manifest = parse_manifest("{" + full + "," + c.deltas + "}");
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_TRUE(platform_artifact(manifest.value()));
    const auto delta = delta_from(manifest.value(), "1.3.7");
    ASSERT_EQ(delta.has_value(), c.offered);
    if (c.offered) {
      EXPECT_EQ(delta->url, "https://h/d");
      EXPECT_EQ(delta->size, 12u);
    }
  }
  // Without a full archive beside it, a delta is never offered.
  auto bare = parse_manifest(R"({"version":"1.3.9","macDeltas":[)" + good_entry + "]}");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(delta_from(bare.value(), "1.3.7"));
}

TEST(UpdateManifest, RefusesWrongTypesAndMissingVersionNamingMemberAndPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"mac":"m"})", "missing member `version` at line 1, column 11"},
      {"{\n  \"version\": 138\n}",
       "invalid type: number, expected text for member `version` at line 2, column 16"},
      {R"({"version":null})", "invalid type: null, expected text for member `version` at line 1"},
      {R"({"version":"1","mac":5})",
       "invalid type: number, expected text or null for member `mac`"},
      {R"({"version":"1","macSha256":true})",
       "invalid type: boolean, expected text or null for member `macSha256`"},
      {R"({"version":"1","url":{"x":1}})",
       "invalid type: object, expected text or null for member `url`"},
      {R"({"version":"1","macSignature":[]})",
       "invalid type: array, expected text or null for member `macSignature`"},
      {R"({"version":"1","version":"2"})", "duplicate member `version`"},
      {R"(["1.3.8"])", "invalid type: array, expected a manifest object at line 1, column 1"},
      {R"("1.3.8")", "invalid type: text, expected a manifest object"},
      {"<html>502 Bad Gateway</html>", "parse error at line 1, column 1"},
      {"\xef\xbb\xbf{\"version\":\"1.3.8\"}", "parse error at line 1, column 1"},
      {"", "parse error"},
      {R"({"version":"1.3.8"} trailing)", "parse error at line 1, column 23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto manifest = parse_manifest(c.text);
    ASSERT_FALSE(manifest);
    EXPECT_NE(manifest.error().find(c.error), std::string::npos) << manifest.error();
  }
}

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
  const long long t = std::stoll(seen.t);
  EXPECT_GE(t, before);
  EXPECT_LE(t, before + 60);
}

TEST(UpdateFetchManifest, AnErrorStatusIsNamedInsteadOfReadingItsPageAsTheManifest) {
  LoopbackServer host;
  host.routes().Get(R"(/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1]);
    response.set_content("<html><body><h1>Oops</h1></body></html>", "text/html");
  });
  host.start();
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
    changed.wait_for(lock, testing::kPatience, [&] { return released; });
    response.set_content("{\"version\":\"9\"}", "application/json");
  });
  host.start();
  auto late = fetch_manifest(host.url("/held"), {.stall = std::chrono::seconds(1)});
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), std::string(kHttpStalledPrefix) + "1" + kHttpStalledSuffix);

  auto refused = fetch_manifest("http://127.0.0.1:1/launcher/portable-latest.json");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(kHttpRefusedPrefix)) << refused.error();

  auto unknown = fetch_manifest("http://varnel-update-host.invalid/launcher/portable-latest.json");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with(kHttpDnsFailedPrefix)) << unknown.error();

  auto plain = fetch_manifest(host.url("/held"), {.https_only = true});
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with(kHttpPlainRefused)) << plain.error();
}

}  // namespace
}  // namespace varnel
