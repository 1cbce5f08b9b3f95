#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"
#include "signin/loopback_listener.hpp"
#include "signin/redirect_wait.hpp"

// One browser sign-in's loopback listener and what the waiting command, the listener's thread
// and a cancel share. The listener takes one request; once the command knows how the sign-in
// went, the browser is told (or, when that takes too long, told to look at the launcher).
namespace varnel::signin {

// Why an attempt stopped before its outcome was known.
enum class AttemptEnd {
  None,
  // The user cancelled it.
  Cancelled,
  // No redirect came within the wait limit.
  TimedOut,
  // A newer attempt began.
  Superseded,
  // The command finished with it.
  Done,
};

class BrowserAttempt {
 public:
  // Binds the listener on 127.0.0.1 and starts its thread. `answer_limit` is how long the
  // browser's page waits for the outcome of a redirect that carried a value.
  static Result<std::unique_ptr<BrowserAttempt>> start(RedirectKind kind,
                                                       std::chrono::milliseconds answer_limit);

  BrowserAttempt(const BrowserAttempt&) = delete;
  BrowserAttempt& operator=(const BrowserAttempt&) = delete;
  // Ends the attempt (as done, unless it ended otherwise) and waits for its thread.
  ~BrowserAttempt();

  std::uint16_t port() const { return port_; }

  struct Redirect {
    // The redirect's value (the empty text when it carried none); none when the wait ended
    // without one.
    std::optional<std::string> value;
    // Why it ended without one: TimedOut also covers a listener that failed.
    AttemptEnd end = AttemptEnd::None;
  };

  // Waits for the redirect at most `limit`. When `hint_after` passes first, `on_hint` is
  // called once (on this thread) and the wait goes on.
  Redirect wait_for_redirect(std::chrono::milliseconds limit, std::chrono::milliseconds hint_after,
                             const std::function<void()>& on_hint);

  // Tells the browser how the exchange went. False when the attempt had already ended: then
  // its result must not count.
  bool finish(bool signed_in);

  // Ends the attempt for `reason` unless it ended already (or finished): any wait ends, a
  // browser still waiting for its page hears the attempt ended, the listener closes and its
  // thread is joined before this returns. Safe from any thread but the listener's own.
  void end(AttemptEnd reason);

  AttemptEnd ended() const;

 private:
  struct Shared;
  BrowserAttempt(std::shared_ptr<Shared> shared, std::uint16_t port, platform::UniqueFd wake_read,
                 platform::UniqueFd wake_write);
  // The listener's thread: takes one request, hands its value over, and answers the browser
  // with the page that tells the truth about the attempt at that moment.
  static void serve(LoopbackListener listener, int stop, const std::shared_ptr<Shared>& shared,
                    RedirectKind kind, std::chrono::milliseconds answer_limit);

  std::shared_ptr<Shared> shared_;
  std::uint16_t port_;
  // Both ends stay open until the thread is joined, so waking it never writes to a pipe
  // nobody reads (which would raise SIGPIPE).
  platform::UniqueFd wake_read_;
  platform::UniqueFd wake_write_;
  std::mutex join_mutex_;
  std::thread thread_;
};

// The one browser sign-in under way: a new attempt ends the one before, so at most one
// listener is open at any time.
class BrowserAttempts {
 public:
  // Ends the attempt under way, then starts a new one and makes it the current one.
  Result<std::shared_ptr<BrowserAttempt>> start(RedirectKind kind,
                                                std::chrono::milliseconds answer_limit);
  // Ends the attempt under way as cancelled; false when there was none.
  bool cancel();

 private:
  std::mutex mutex_;
  std::weak_ptr<BrowserAttempt> current_;
};

}  // namespace varnel::signin
