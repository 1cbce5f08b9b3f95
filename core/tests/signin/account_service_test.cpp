/*
 * Calls the email and password sign-in functions against servers on the loopback address and
 * checks the body they send and the result or error text they return. A table drives the main
 * test: a Call picks both the route to script and the function to run, so one loop covers the
 * three calls. The later tests swap the scripted replies for servers that break off, send garbage,
 * stay silent or show an untrusted certificate. Together they keep apart three kinds of failure:
 * text from the service, a reply that cannot be decoded and a transport error.
 */
#include "signin/account_service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "base/http_texts.hpp"
#include "raw_http_server.hpp"
#include "signin_fixtures.hpp"
#include "test_support.hpp"

namespace varnel::signin {
namespace {

using nlohmann::json;
using testing::ScriptedService;

// A new value needs a branch in both path_of and run.
enum class Call { Request, Verify, Password };

struct Case {
  const char* name;
  Call call;
  // A key may be left out: run then passes std::nullopt, which differs from an empty string.
  std::map<std::string, std::optional<std::string>> args;
  int status;
  std::string reply;
  // Null means that the row does not check the body.
  json sent;
  // The expected result, or the expected error text.
  std::optional<json> result;
  // Compared when result is std::nullopt. An empty text is a real expectation here: a service that
  // answers with "error":"" must yield "".
  std::string error = {};
};

const char* path_of(Call call) {
  switch (call) {
    case Call::Request:
      return "/api/auth/email/request";
    case Call::Verify:
      return "/api/auth/email/verify";
    case Call::Password:
      return "/api/auth/password/login";
  }
  return "";
}

// The map is a copy because operator[] inserts missing keys, which makes absent optional
// parameters std::nullopt. Keys that are dereferenced, such as "email", must be in the row.
Result<json> run(Call call, const std::string& base,
                 std::map<std::string, std::optional<std::string>> a) {
  switch (call) {
    case Call::Request:
      return email_login_request(base, *a["email"], a["locale"], a["password"]);
    case Call::Verify:
      return email_login_verify(base, *a["email"], *a["code"], a["pwClaim"]);
    case Call::Password:
      return password_login(base, *a["email"], *a["password"]);
  }
  return fail("unknown call");
}

// "id" and "extra" must be dropped from the result, and password_set comes back as passwordSet for
// the email code sign-in but not for the password one.
const std::string kSession =
    R"({"jwt":"tok","user":{"name":"Kim","email":"k@x.io","id":7},"password_set":true,"extra":1})";

TEST(AccountService, SendsTheBodiesAndReadsTheRepliesOfTheThreeSignInCalls) {
  // The address goes out with its spaces and capitals, and an absent locale becomes "ko".
  const json native_hi = {{"email", " Hi@X.io "}, {"locale", "ko"}, {"client", "native"}};
  // An empty locale is sent, while an empty password or claim is left out. The code check sends
  // "mobile" as client where the other two calls send "native". It also accepts a token whatever
  // the status, so 401 with "jwt":"t" signs in. Without a token that is text, the error text
  // counts, and after that a fallback that depends on the call, such as "verify_failed".
  const std::vector<Case> cases = {
      // Request bodies.
      {"request without locale sends ko",
       Call::Request,
       {{"email", " Hi@X.io "}},
       200,
       "{}",
       native_hi,
       json()},
      {"request with an empty locale sends it empty",
       Call::Request,
       {{"email", "a@b"}, {"locale", ""}, {"password", ""}},
       200,
       "{}",
       {{"email", "a@b"}, {"locale", ""}, {"client", "native"}},
       json()},
      {"request with a password sends it",
       Call::Request,
       {{"email", "a@b"}, {"locale", "ja"}, {"password", "pw"}},
       200,
       R"({"pwClaim":"c1"})",
       {{"email", "a@b"}, {"locale", "ja"}, {"client", "native"}, {"password", "pw"}},
       json("c1")},
      {"verify leaves out an empty claim",
       Call::Verify,
       {{"email", "a@b"}, {"code", "123456"}, {"pwClaim", ""}},
       200,
       kSession,
       {{"email", "a@b"}, {"code", "123456"}, {"client", "mobile"}},
       json{{"jwt", "tok"}, {"name", "Kim"}, {"email", "k@x.io"}, {"passwordSet", true}}},
      {"verify sends a claim",
       Call::Verify,
       {{"email", "a@b"}, {"code", "1"}, {"pwClaim", "c1"}},
       200,
       kSession,
       {{"email", "a@b"}, {"code", "1"}, {"client", "mobile"}, {"pwClaim", "c1"}},
       json{{"jwt", "tok"}, {"name", "Kim"}, {"email", "k@x.io"}, {"passwordSet", true}}},
      {"password login",
       Call::Password,
       {{"email", "a@b"}, {"password", " p "}},
       200,
       kSession,
       {{"email", "a@b"}, {"password", " p "}, {"client", "native"}},
       json{{"jwt", "tok"}, {"name", "Kim"}, {"email", "k@x.io"}}},
      // email_login_request replies.
      {"request: reply not JSON is null",
       Call::Request,
       {{"email", "a@b"}},
       200,
       "<html>",
       {},
       json()},
      {"request: numeric claim is null",
       Call::Request,
       {{"email", "a@b"}},
       200,
       R"({"pwClaim":5})",
       {},
       json()},
      {"request: error text",
       Call::Request,
       {{"email", "a@b"}},
       429,
       R"({"error":"too_many"})",
       {},
       std::nullopt,
       "too_many"},
      {"request: non-text error",
       Call::Request,
       {{"email", "a@b"}},
       404,
       R"({"error":5})",
       {},
       std::nullopt,
       "request_failed"},
      {"request: failure not JSON",
       Call::Request,
       {{"email", "a@b"}},
       500,
       "oops",
       {},
       std::nullopt,
       "request_failed"},
      {"request: empty error text",
       Call::Request,
       {{"email", "a@b"}},
       400,
       R"({"error":""})",
       {},
       std::nullopt,
       ""},
      // email_login_verify and password_login replies.
      {"verify: status is not looked at",
       Call::Verify,
       {{"email", "a@b"}, {"code", "1"}},
       401,
       R"({"jwt":"t","password_set":"true"})",
       {},
       json{{"jwt", "t"}, {"name", ""}, {"email", ""}, {"passwordSet", false}}},
      {"verify: empty token still returned",
       Call::Verify,
       {{"email", "a@b"}, {"code", "1"}},
       200,
       R"({"jwt":"","user":{"name":3,"email":"e"}})",
       {},
       json{{"jwt", ""}, {"name", ""}, {"email", "e"}, {"passwordSet", false}}},
      {"verify: numeric token falls back",
       Call::Verify,
       {{"email", "a@b"}, {"code", "1"}},
       200,
       R"({"jwt":5})",
       {},
       std::nullopt,
       "verify_failed"},
      {"verify: error text",
       Call::Verify,
       {{"email", "a@b"}, {"code", "1"}},
       200,
       R"({"jwt":5,"error":"invalid_code"})",
       {},
       std::nullopt,
       "invalid_code"},
      {"verify: empty error text",
       Call::Verify,
       {{"email", "a@b"}, {"code", "1"}},
       401,
       R"({"error":""})",
       {},
       std::nullopt,
       ""},
      {"password: fallback",
       Call::Password,
       {{"email", "a@b"}, {"password", "p"}},
       500,
       R"(["jwt"])",
       {},
       std::nullopt,
       "login_failed"},
      {"password: no_account passes through",
       Call::Password,
       {{"email", "a@b"}, {"password", "p"}},
       404,
       R"({"error":"no_account"})",
       {},
       std::nullopt,
       "no_account"},
  };

  ScriptedService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripting the route again replaces its reply, so one service serves the whole table.
    service.on(path_of(c.call), {c.status, c.reply});
    auto outcome = run(c.call, service.base_url(), c.args);
    if (!c.sent.is_null()) {
      EXPECT_EQ(service.last_body(), c.sent);
    }
    EXPECT_EQ(service.requests().back().method, "POST");
    EXPECT_EQ(service.requests().back().target, path_of(c.call));
    if (c.result) {
      // A result of json() still expects success, with null as the value: that is how a request
      // without a usable claim answers.
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      EXPECT_EQ(outcome.value(), *c.result);
    } else {
      ASSERT_FALSE(outcome.ok()) << outcome.value();
      EXPECT_EQ(outcome.error(), c.error);
    }
  }
}

TEST(AccountService, ASessionReplyThatIsNotJsonFailsWithTheDecodingError) {
  // A byte order mark is neither white space nor JSON, though the JSON reader would skip it.
  for (const char* reply :
       {R"({"jwt":"t")", "<html>maintenance</html>", "\xEF\xBB\xBF{\"jwt\":\"t\"}"}) {
    SCOPED_TRACE(reply);
    ScriptedService service;
    service.on("/api/auth/email/verify", {200, reply});
    service.on("/api/auth/password/login", {200, reply});
    for (auto outcome : {email_login_verify(service.base_url(), "a@b", "1", std::nullopt),
                         password_login(service.base_url(), "a@b", "p")}) {
      ASSERT_FALSE(outcome.ok());
      // rfind from position 0 tests for a prefix; the detail that follows it is left open.
      EXPECT_EQ(outcome.error().rfind("error decoding response body: ", 0), 0u) << outcome.error();
    }
  }
}

TEST(AccountService, TransportFailuresCarryTheHttpClientsOwnDescription) {
  {
    // The header promises 200 bytes but 11 follow, so this must count as a broken transfer and not
    // as a reply with bad JSON.
    varnel::testing::RawHttpServer cut_off(
        "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n{\"jwt\":\"tok");
    auto outcome = password_login(cut_off.base_url(), "a@b", "p");
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().starts_with(kHttpDroppedPrefix)) << outcome.error();
  }
  {
    varnel::testing::RawHttpServer garbage("\x16\x03\x01 not http at all\r\n\r\n");
    auto outcome = email_login_request(garbage.base_url(), "a@b", std::nullopt, std::nullopt);
    ASSERT_FALSE(outcome.ok());
    // "request_failed" stands for an answer without usable error text, so it must not hide a reply
    // that was not HTTP.
    EXPECT_NE(outcome.error(), "request_failed");
    EXPECT_FALSE(outcome.error().empty());
  }
  // A port that was just free: nothing listens there.
  std::string closed_base;
  { closed_base = ScriptedService().base_url(); }
  // The temporary service ended with the statement that read its address, so nothing accepts on
  // that port.
  auto refused = email_login_verify(closed_base, "a@b", "1", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with(kHttpRefusedPrefix)) << refused.error();
}

// A service that takes connections (the kernel completes them) but never reads or answers.
class SilentService {
 public:
  // Port 0, left by the zeroed address, lets the kernel choose; getsockname then writes the chosen
  // port back into the same struct.
  SilentService() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      // A constructor cannot use a fatal assertion; throwing fails the test before it can use a
      // port of 0.
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Must stay open for the object's life: once closed, it would turn the silence into a refused
  // connection.
  platform::UniqueFd listener_;
  std::uint16_t port_ = 0;
};

TEST(AccountService, AServiceThatNeverAnswersFailsWithTheClientsTimeoutWithinTheLimit) {
  SilentService silent;
  // Connecting on loopback finishes at once, so the 300 ms total is the limit that runs out, not
  // the longer one for connecting.
  const HttpLimits limits{.connect = std::chrono::milliseconds(2000),
                          .total = std::chrono::milliseconds(300)};
  const std::string base = silent.base_url();
  const std::pair<const char*, std::function<Result<json>()>> calls[] = {
      {"email_login_request",
       [&] { return email_login_request(base, "a@b", std::nullopt, std::nullopt, limits); }},
      {"email_login_verify",
       [&] { return email_login_verify(base, "a@b", "123456", std::nullopt, limits); }},
      {"password_login", [&] { return password_login(base, "a@b", "pw", limits); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const auto outcome = call();
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().starts_with(kHttpTimedOutPrefix)) << outcome.error();
  }
}

// A key and self-signed certificate for 127.0.0.1, made for the test.
struct SelfSigned {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SelfSigned() {
    // Versions count from zero here, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago to an hour ahead, so the dates give no ground for refusal.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // An issuer equal to the subject makes it self-signed.
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers the fields set above.
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(AccountService, RefusesAnHttpsServerWhoseCertificateIsNotTrusted) {
  SelfSigned identity;
  httplib::SSLServer server(identity.cert, identity.key);
  ASSERT_TRUE(server.is_valid());
  // Atomic because the handler counts on a server thread.
  std::atomic<int> reached{0};
  server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content(kSession, "application/json");
  });
  // Binding first makes the port known here and lets listen_after_bind, which blocks, run on its
  // own thread.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  ASSERT_TRUE(varnel::testing::wait_until([&] { return server.is_running(); }));

  auto outcome = password_login("https://127.0.0.1:" + std::to_string(port), "a@b", "secret");
  // The thread is joined before the assertions: a fatal one returns from the test, and destroying
  // a joinable thread ends the process.
  server.stop();
  serving.join();

  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error().find("certificate"), std::string::npos) << outcome.error();
  // The refusal must come during the handshake, before the request with the password goes out.
  EXPECT_EQ(reached.load(), 0) << "the password reached a server that could not prove itself";
}

}  // namespace
}  // namespace varnel::signin
