// An https address stays https: a real TLS host (openssl s_server with a throwaway
// certificate) that redirects to http is refused, one that redirects within https is
// followed, and a certificate nobody vouches for is a TLS failure of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/http_client.hpp"
#include "base/http_texts.hpp"
#include "test_support.hpp"
#include "update_fixtures.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

std::string get(HttpClient& client, const std::string& url, HttpOutcome& outcome) {
  std::string body;
  outcome = client.transfer({.url = url}, [&](std::span<const unsigned char> bytes, auto) {
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  });
  return body;
}

TEST(HttpsHost, NeverRedirectsToHttpAndNamesAnUntrustedCertificate) {
  testing::TempDir dir;
  const fs::path cert = dir.path() / "cert.pem";
  const fs::path key = dir.path() / "key.pem";
  ASSERT_TRUE(testing::run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                       key.string(), "-out", cert.string(), "-days", "1", "-subj",
                                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
  // s_server -HTTP sends each file, relative to its folder, as the whole response.
  dir.write("to-http", "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:9/manifest\r\n\r\n");
  dir.write("to-https", "HTTP/1.0 302 Found\r\nLocation: /ok\r\n\r\n");
  dir.write("ok", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  testing::Helper host("/bin/sh", {"-c", "cd '" + dir.path().string() +
                                             "' && exec openssl s_server -accept 127.0.0.1:0 "
                                             "-cert cert.pem -key key.pem -HTTP 2>&1"});
  std::string line;
  do {
    line = host.next_line();
  } while (!line.empty() && !line.starts_with("ACCEPT "));
  ASSERT_FALSE(line.empty()) << "openssl s_server did not start";
  const std::string base = "https://" + line.substr(7) + "/";

  // Untrusted first: GIO resumes a host's TLS session in later connections of the process
  // without verifying its certificate again, so the order matters here.
  HttpClient system_trust({.follow_redirects = true, .stall = std::chrono::seconds(10)});
  HttpOutcome outcome;
  get(system_trust, base + "ok", outcome);
  EXPECT_EQ(outcome.failure, HttpFailureKind::Tls);
  EXPECT_TRUE(outcome.error.starts_with(kHttpTlsFailedPrefix)) << outcome.error;

  HttpClient trusting(
      {.follow_redirects = true, .stall = std::chrono::seconds(10), .ca_file = cert.string()});
  get(trusting, base + "to-http", outcome);
  EXPECT_EQ(outcome.failure, HttpFailureKind::InsecureRedirect);
  EXPECT_EQ(outcome.error, kHttpInsecureRedirect);

  EXPECT_EQ(get(trusting, base + "to-https", outcome), "ok");
  EXPECT_TRUE(outcome.ok()) << outcome.error;
}

}  // namespace
}  // namespace varnel
