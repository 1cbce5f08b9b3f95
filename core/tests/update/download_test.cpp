/*
 * Runs download_verified against a loopback HTTP server and checks which bodies and which
 * spellings of the digest it accepts. A numeric path serves that many bytes of repeatable noise,
 * so a test gets the expected digest by building the same body itself. A second route breaks off
 * its transfer. Together the cases fix the order of the checks: a broken transfer gives the
 * client's error, then the size is judged, then the digest.
 */
#include <gtest/gtest.h>

#include "base/http_texts.hpp"
#include "update/download.hpp"
#include "update_fixtures.hpp"

namespace varnel {
namespace {

using testing::LoopbackServer;

class UpdateDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.routes().Get(R"(/(\d+))",
                       [](const httplib::Request& request, httplib::Response& response) {
                         // The path is the size: "/999999" answers with 999,999 bytes.
                         const std::size_t size = std::stoul(request.matches[1]);
                         response.set_content(body(size), "application/octet-stream");
                       });
    host_.routes().Get("/truncated", [](const httplib::Request&, httplib::Response& response) {
      // Announces 2,000,000 bytes and closes after the first chunk.
      response.set_content_provider(2'000'000, "application/octet-stream",
                                    [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // The first call, at offset 0, sends 65,536 bytes. The next
                                      // one returns false, which makes the server give up the
                                      // announced body.
                                      if (offset > 0) return false;
                                      const std::string part(65536, 'x');
                                      sink.write(part.data(), part.size());
                                      return true;
                                    });
    });
    host_.start();
  }

  // The fixed seed gives the server and the test the same bytes for the same size.
  static std::string body(std::size_t size) { return testing::noise(size, 7); }
  std::string url(std::size_t size) const { return host_.url("/" + std::to_string(size)); }

  LoopbackServer host_;
};

TEST_F(UpdateDownload, AcceptsTheArchiveWhoseDigestMatchesInAnyAcceptedSpelling) {
  const std::string digest = testing::sha256_of(body(1'000'000));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Accepted are plain hex, upper-case hex with white space around it, and the lower-case
  // "sha256:" prefix.
  for (const std::string& expected : {digest, "  " + upper + "\n", "sha256:" + digest}) {
    SCOPED_TRACE(expected);
    auto archive = download_verified(url(1'000'000), expected);
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(archive.value().size(), 1'000'000u);
    EXPECT_EQ(sha256_hex(archive.value()), digest);
  }
}

TEST_F(UpdateDownload, RefusesShortBodiesBeforeLookingAtTheDigest) {
  // The digest is the right one, so only the size can be the reason for the refusal; 1,000,000
  // bytes pass in the test above.
  auto archive = download_verified(url(999'999), testing::sha256_of(body(999'999)));
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), kArchiveTooSmall);
}

TEST_F(UpdateDownload, RefusesAWrongEmptyOrCapitalPrefixedDigest) {
  const std::string digest = testing::sha256_of(body(1'200'000));
  // The last entry is the right digest with one character more, which a comparison of only the
  // first 64 characters would let through. The 1,200,000 bytes keep the size check out of play.
  for (const std::string& expected :
       {testing::sha256_of("something else"), std::string(), "SHA256:" + digest, digest + "0"}) {
    SCOPED_TRACE(expected);
    auto archive = download_verified(url(1'200'000), expected);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), kDigestMismatch);
  }
}

TEST_F(UpdateDownload, ACutOffTransferGivesTheClientsErrorAfterTheLastAttempt) {
  auto archive =
      download_verified(host_.url("/truncated"), testing::sha256_of("release"),
                        {.attempts = 2, .first_retry_pause = std::chrono::milliseconds(10)});
  ASSERT_FALSE(archive);
  EXPECT_NE(archive.error(), kArchiveTooSmall);
  EXPECT_TRUE(archive.error().starts_with(kHttpDroppedPrefix)) << archive.error();
}

}  // namespace
}  // namespace varnel
