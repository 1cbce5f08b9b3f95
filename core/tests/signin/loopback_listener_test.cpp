/*
 * Exercises the loopback listener over real sockets: a test starts a browser attempt, plays the
 * browser by sending raw request bytes to its port, checks the answer and then asks the attempt
 * for the value it took from the query. One completed request settles an attempt, so table-driven
 * tests start a fresh one per case. Other tests surround the good request with silent, slow or
 * malformed clients, which must neither settle the attempt nor delay it. The last test binds the
 * listener directly to check which addresses reach it.
 */
#include "signin/loopback_listener.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "signin/browser_attempt.hpp"
#include "signin_fixtures.hpp"
#include "test_support.hpp"

namespace varnel::signin {
namespace {

using testing::connect_to;
using testing::raw_exchange;
using varnel::testing::kPatience;

// An attempt whose page does not wait for an exchange, and what its redirect carried.
struct Attempt {
  std::unique_ptr<BrowserAttempt> attempt;
  std::uint16_t port;

  // An empty optional means no redirect came within the limit; an empty string means one came
  // without a usable value.
  std::optional<std::string> received(std::chrono::milliseconds limit = kPatience) {
    return attempt->wait_for_redirect(limit, limit, nullptr).value;
  }
};

Attempt start(RedirectKind kind) {
  auto attempt = BrowserAttempt::start(kind, std::chrono::milliseconds(0));
  // An exception is used because a fatal gtest assertion cannot be placed in a function that
  // returns a value.
  if (!attempt) throw std::runtime_error(attempt.error());
  // The port is read before the return statement moves the attempt out, since the braces are
  // evaluated from left to right.
  const auto port = attempt.value()->port();
  return {std::move(attempt).value(), port};
}

// Extra headers must each end in CRLF, because the last CRLF here forms the blank line that closes
// the head.
std::string get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

TEST(LoopbackListener, TakesTheValueOutOfTheRedirectsQuery) {
  struct Case {
    RedirectKind kind;
    std::string target;
    std::string value;
  };
  const auto G = RedirectKind::GoogleCode;
  const auto A = RedirectKind::AppleToken;
  // A Google code is percent-decoded but keeps its plus signs. If decoding would give invalid
  // UTF-8, as with %FF%FE, or an escape is malformed, the raw text is kept. An Apple token is
  // passed on undecoded. Names are case-sensitive, the first match with an equals sign wins, and
  // the value runs to the next ampersand, so a=b=c stays whole.
  const std::vector<Case> cases = {
      {G, "/?code=4%2F0AbC+d&scope=email", "4/0AbC+d"},
      {G, "/?code=%e4%bd%a0", "你"},
      {G, "/?code=ab%FF%FEcd", "ab%FF%FEcd"},
      {G, "/?code=%zz%4", "%zz%4"},
      {G, "/?state=x&code=first&code=second", "first"},
      {G, "/?code&Code=upper&code=third", "third"},
      {G, "/any/path/at/all?code=a=b=c", "a=b=c"},
      {G, "/?x=1?code=after-a-second-question-mark", ""},
      {G, "/?code=", ""},
      {G, "/favicon.ico", ""},
      {G, "/?error=access_denied", ""},
      {A, "/?ott=a%2Fb+c", "a%2Fb+c"},
      {A, "/?code=x&ott=tok", "tok"},
      {A, "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto attempt = start(c.kind);
    auto response = raw_exchange(attempt.port, get(c.target));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(attempt.received(), c.value);
  }
}

TEST(LoopbackListener, AnswersInTheBrowsersLanguageWithAnHtmlPage) {
  // Header names match in any case, the space after the colon is optional, and the first of two
  // repeated headers decides.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Accept-Language: ja,en;q=0.8\r\n", "<html lang=\"ja\">"},
      {"accept-language: ko-KR\r\nAccept-Language: en\r\n", "<html lang=\"ko\">"},
      {"ACCEPT-LANGUAGE:zh-TW\r\n", "<html lang=\"zh-TW\">"},
      {"Accept-Language: EN-GB\r\n", "<html lang=\"en\">"},
      {"", "<html lang=\"en\">"},
  };
  for (const auto& [header, expected] : cases) {
    SCOPED_TRACE(header);
    auto attempt = start(RedirectKind::GoogleCode);
    auto response = raw_exchange(attempt.port, get("/?code=c", header));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->head.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(response->head.find("\r\nContent-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(response->body.find(expected), std::string::npos);
    EXPECT_EQ(attempt.received(), "c");
  }
}

TEST(LoopbackListener, AnIdleConnectionDoesNotHoldBackTheRedirect) {
  auto attempt = start(RedirectKind::GoogleCode);
  // Browsers open connections ahead of need; one stays silent, one sends half a request.
  auto idle = connect_to("127.0.0.1", attempt.port);
  auto half = connect_to("127.0.0.1", attempt.port);
  ASSERT_TRUE(idle && half);
  // The head stops before its blank line, so it is not a complete request. Its code differs from
  // the real one, so taking it by mistake would show in the received value.
  const std::string partial = "GET /?code=wrong HTTP/1.1\r\nHost: 127";
  ASSERT_EQ(::send(half.get(), partial.data(), partial.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(partial.size()));

  auto response = raw_exchange(attempt.port, get("/?code=real"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(attempt.received(), "real");
  // Exactly one request is served: the others are closed unanswered, and nobody listens.
  EXPECT_EQ(testing::read_response(idle.get()).head, "");
  EXPECT_EQ(testing::read_response(half.get()).head, "");
  // Polled because the listening socket may close slightly after the response has arrived.
  EXPECT_TRUE(varnel::testing::wait_until([&] { return !connect_to("127.0.0.1", attempt.port); }));
}

// Raises the soft limit on open descriptors for the test's lifetime, so one process can hold
// both ends of many connections.
class DescriptorLimit {
 public:
  // The soft limit is never lowered and cannot pass the hard one: with 1024 soft and 4096 hard,
  // asking for 1500 gives 1500 and asking for 5000 gives 4096. Reading the limit back lets
  // current() report what was really granted.
  explicit DescriptorLimit(rlim_t wanted) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit raised = saved_;
    if (raised.rlim_cur < wanted) raised.rlim_cur = std::min(wanted, raised.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &raised);
    ::getrlimit(RLIMIT_NOFILE, &now_);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t current() const { return now_.rlim_cur; }

 private:
  rlimit saved_{};
  rlimit now_{};
};

// A client that sends a request head one byte at a time and never finishes it.
class SlowLoris {
 public:
  explicit SlowLoris(std::uint16_t port) : fd_(connect_to("127.0.0.1", port)) {
    // The thread starts in the constructor body, once the members that trickle() uses have been
    // initialised.
    thread_ = std::thread([this] { trickle(); });
  }
  ~SlowLoris() {
    {
      // Setting the flag under the mutex keeps the wake-up from being lost between the thread's
      // check and its wait. The lock must be released before join(), or trickle() could not take
      // it back to finish.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  std::size_t sent() const { return sent_; }

 private:
  void trickle() {
    // The padding alone is as long as kMaxRequestHead, so the text exceeds that limit without ever
    // reaching a blank line.
    const std::string head = "GET /?code=loris HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " +
                             std::string(kMaxRequestHead, 'p');
    // The lock is given up during each 5 ms wait, which is when the destructor can take it.
    std::unique_lock lock(mutex_);
    // Paced, not waited on: the pause is what makes the client slow.
    while (fd_ && sent_ < head.size() &&
           !stopped_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stop_; })) {
      // MSG_NOSIGNAL turns a connection closed by the listener into a failed send that ends the
      // thread, where SIGPIPE would kill the test process.
      if (::send(fd_.get(), head.data() + sent_, 1, MSG_NOSIGNAL) != 1) return;
      ++sent_;
    }
  }

  platform::UniqueFd fd_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  // Atomic because the test thread polls it without taking the mutex.
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

TEST(LoopbackListener, AnswersTheBrowserWhileAThousandIdleConnectionsAndASlowLorisHang) {
  constexpr std::size_t kIdle = 1000;
  // Declared first so that the old limit comes back after the sockets below are closed. The sum
  // covers the thousand client ends and the pending connections, with 200 to spare; the test still
  // runs if 64 are left.
  const DescriptorLimit limit(kIdle + kMaxPendingConnections + 200);
  if (limit.current() < kIdle + kMaxPendingConnections + 64) {
    GTEST_SKIP() << "the descriptor limit cannot be raised far enough";
  }
  auto attempt = start(RedirectKind::GoogleCode);
  std::vector<platform::UniqueFd> idle;
  idle.reserve(kIdle);
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.push_back(connect_to("127.0.0.1", attempt.port));
    ASSERT_TRUE(idle.back()) << "connection " << i;
  }
  const SlowLoris loris(attempt.port);
  // Eight bytes sent prove that the slow client is in the middle of its request before the real
  // one arrives.
  ASSERT_TRUE(varnel::testing::wait_until([&] { return loris.sent() >= 8; }));

  auto response = raw_exchange(attempt.port, get("/?code=real"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(attempt.received(), "real");
  EXPECT_TRUE(varnel::testing::wait_until([&] { return !connect_to("127.0.0.1", attempt.port); }));
}

TEST(LoopbackListener, RefusesBrokenRequestsAndKeepsWaitingForAGoodOne) {
  auto attempt = start(RedirectKind::GoogleCode);
  // The first entry contains zero bytes, hence its explicit length. The two oversized entries
  // never finish their line, so they must be refused on size alone: 414 while still in the target,
  // 431 once in the headers.
  const std::vector<std::pair<std::string, int>> broken = {
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400},
      {"hello\r\n\r\n", 400},
      {"GET /?code=x HTTP/1.1\r\nno colon here\r\n\r\n", 400},
      {"GET /?code=" + std::string(20000, 'a'), 414},
      {"GET /?code=x HTTP/1.1\r\nX-Long: " + std::string(20000, 'b'), 431},
  };
  for (const auto& [bytes, status] : broken) {
    auto response = raw_exchange(attempt.port, bytes);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status) << bytes.substr(0, 40);
  }
  // A peer that connects and leaves without a word changes nothing either.
  { auto gone = connect_to("127.0.0.1", attempt.port); }
  // Running out of time is the expected result, so the wait is short. Some refused requests
  // carried a code, and none of it may have been kept.
  EXPECT_EQ(attempt.received(std::chrono::milliseconds(50)), std::nullopt);

  auto response = raw_exchange(attempt.port, get("/?code=after-the-noise"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(attempt.received(), "after-the-noise");
}

TEST(LoopbackListener, IsReachableOnlyOn127001) {
  auto listener = LoopbackListener::bind_loopback();
  ASSERT_TRUE(listener.ok()) << listener.error();
  const auto port = listener.value().port();
  ASSERT_TRUE(port);
  EXPECT_TRUE(connect_to("127.0.0.1", *port));
  for (const std::string other : {"127.0.0.2", "127.1.2.3", "::1", "::ffff:127.0.0.2"}) {
    EXPECT_FALSE(connect_to(other, *port)) << other;
  }
}

}  // namespace
}  // namespace varnel::signin
