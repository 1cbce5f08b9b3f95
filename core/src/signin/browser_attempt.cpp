/*
 * Receives one browser redirect on a background thread and passes it to the command waiting for
 * it. The two sides meet in a shared, mutex-guarded state: the thread stores the redirect's value,
 * the command trades it and reports back through finish(), and the thread then picks the page the
 * browser gets. end() may cut in at any point; it records the first reason, wakes both sides and
 * joins the thread. BrowserAttempts tracks the latest attempt, so that a new start or a cancel can
 * end it.
 */
#include "signin/browser_attempt.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/pipes.hpp"
#include "signin/done_page.hpp"
#include "signin/signin_texts.hpp"

namespace varnel::signin {

// Owned jointly by the attempt and its thread. Every field below the condition variable is read
// and written under the mutex.
struct BrowserAttempt::Shared {
  std::mutex mutex;
  // Serves both directions: the command waits on it for a value, the thread for an outcome. A
  // wake-up therefore says only that something changed, and each waiter checks its own conditions
  // again.
  std::condition_variable changed;
  // The redirect's value, once the listener took it.
  std::optional<std::string> value;
  // The listener's thread ended without a redirect (its socket failed, or it was stopped).
  bool listener_gone = false;
  // Set once: the first reason other than None stays, whatever later calls to end() pass.
  AttemptEnd end = AttemptEnd::None;
  // Whether the exchange gave a session, once the command knows.
  std::optional<bool> outcome;
};

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Everything that can fail with a result comes before the thread starts, so the error returns
// leave no thread to join.
Result<std::unique_ptr<BrowserAttempt>> BrowserAttempt::start(
    RedirectKind kind, std::chrono::milliseconds answer_limit) {
  auto listener = LoopbackListener::bind_loopback();
  if (!listener) return fail(listener.error());
  const auto port = listener.value().port();
  if (!port) return fail(texts::kNoLoopbackPort);
  auto wake = platform::os::cloexec_pipe();
  if (!wake) return fail("loopback listener: " + wake.error());

  auto shared = std::make_shared<Shared>();
  std::unique_ptr<BrowserAttempt> attempt(new BrowserAttempt(
      shared, *port, std::move(wake.value().read), std::move(wake.value().write)));
  // The thread gets only the number of the pipe's read end, which the attempt owns. That number
  // stays valid because the destructor joins the thread before the members go.
  attempt->thread_ = std::thread(
      [listener = std::move(listener.value()), stop = attempt->wake_read_.get(), shared, kind,
       answer_limit]() mutable { serve(std::move(listener), stop, shared, kind, answer_limit); });
  return attempt;
}

BrowserAttempt::BrowserAttempt(std::shared_ptr<Shared> shared, std::uint16_t port,
                               platform::UniqueFd wake_read, platform::UniqueFd wake_write)
    : shared_(std::move(shared)),
      port_(port),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)) {}

BrowserAttempt::~BrowserAttempt() { end(AttemptEnd::Done); }

BrowserAttempt::Redirect BrowserAttempt::wait_for_redirect(std::chrono::milliseconds limit,
                                                           std::chrono::milliseconds hint_after,
                                                           const std::function<void()>& on_hint) {
  const auto began = Clock::now();
  const auto deadline = began + limit;
  const auto hint_at = began + hint_after;
  // Starting as true means no hint will come: either nobody listens for it, or it would fall at or
  // after the limit, such as a hint at 15 s with a limit of 10 s.
  bool hinted = !on_hint || hint_after >= limit;
  std::unique_lock lock(shared_->mutex);
  while (true) {
    // An attempt that ended is over even when its redirect came in meanwhile.
    if (shared_->end != AttemptEnd::None) return {std::nullopt, shared_->end};
    if (shared_->value) return {shared_->value, AttemptEnd::None};
    if (shared_->listener_gone) return {std::nullopt, AttemptEnd::TimedOut};
    const auto now = Clock::now();
    if (now >= deadline) return {std::nullopt, AttemptEnd::TimedOut};
    if (!hinted && now >= hint_at) {
      hinted = true;
      // The callback runs unlocked because it may call back into this attempt, for instance to end
      // it, and the mutex is not recursive. The state may have changed by then, so the loop starts
      // over with all its checks.
      lock.unlock();
      on_hint();
      lock.lock();
      continue;
    }
    // With a 300 s limit and a hint at 15 s, this sleeps until 15 s at most, then until 300 s. An
    // early wake-up just goes round the loop.
    shared_->changed.wait_until(lock, hinted ? deadline : std::min(deadline, hint_at));
  }
}

bool BrowserAttempt::finish(bool signed_in) {
  {
    std::lock_guard lock(shared_->mutex);
    // Test and store share one lock, so an end() that came first always wins over the outcome. An
    // end() that comes later no longer changes it.
    if (shared_->end != AttemptEnd::None) return false;
    shared_->outcome = signed_in;
  }
  shared_->changed.notify_all();
  return true;
}

void BrowserAttempt::end(AttemptEnd reason) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->end == AttemptEnd::None) shared_->end = reason;
  }
  shared_->changed.notify_all();
  // Concurrent callers queue here; the later ones find the thread already joined and return. The
  // state's mutex is released before this point, since the thread needs it to finish and joining
  // while holding it would deadlock.
  std::lock_guard joining(join_mutex_);
  if (!thread_.joinable()) return;
  // One byte wakes the listener's poll. The pipe is new and its reader open, so only a
  // signal can interrupt the write.
  const char byte = 1;
  // If the request was already taken, the byte stays unread in the pipe and the notification above
  // is what wakes the thread.
  while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

AttemptEnd BrowserAttempt::ended() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->end;
}

Result<std::shared_ptr<BrowserAttempt>> BrowserAttempts::start(
    RedirectKind kind, std::chrono::milliseconds answer_limit) {
  std::lock_guard lock(mutex_);
  // end() returns only after the old thread is joined, so its listener is closed before the new
  // one is bound. Holding the lock throughout keeps two starts from overlapping.
  if (auto previous = current_.lock()) previous->end(AttemptEnd::Superseded);
  auto attempt = BrowserAttempt::start(kind, answer_limit);
  if (!attempt) return fail(attempt.error());
  std::shared_ptr<BrowserAttempt> shared = std::move(attempt).value();
  // Only a weak reference is kept: the attempt lives as long as the command holds it, and
  // afterwards a cancel finds nothing to end.
  current_ = shared;
  return shared;
}

bool BrowserAttempts::cancel() {
  std::shared_ptr<BrowserAttempt> current;
  {
    std::lock_guard lock(mutex_);
    current = current_.lock();
  }
  if (!current || current->ended() != AttemptEnd::None) return false;
  // Called without the registry's lock, because joining the thread can take a while.
  current->end(AttemptEnd::Cancelled);
  return true;
}

void BrowserAttempt::serve(LoopbackListener listener, int stop,
                           const std::shared_ptr<Shared>& shared, RedirectKind kind,
                           std::chrono::milliseconds answer_limit) {
  std::optional<LoopbackListener> open(std::move(listener));
  auto taken = open->take_request(stop);
  // One request per attempt: the port is free again from here on.
  open.reset();

  std::unique_lock lock(shared->mutex);
  // Covers both a failed listener and a stop that came before any request; in either case there is
  // no browser to answer.
  if (!taken || !taken.value()) {
    shared->listener_gone = true;
    lock.unlock();
    shared->changed.notify_all();
    return;
  }
  HeldRequest held = std::move(*taken.value());
  DonePage page = DonePage::Ended;
  if (shared->end == AttemptEnd::None) {
    std::string value = redirect_value(held.request().target, kind);
    const bool carried_value = !value.empty();
    shared->value = std::move(value);
    shared->changed.notify_all();
    page = DonePage::NotSignedIn;
    // An empty value makes the command fail without an exchange, so there is no outcome to wait
    // for and the browser is answered at once.
    if (carried_value) {
      // Waiting releases the lock, which lets the command pick up the value and later call
      // finish().
      shared->changed.wait_for(lock, answer_limit, [&] {
        return shared->outcome.has_value() || shared->end != AttemptEnd::None;
      });
      // The outcome is looked at before the end: the command may finish and destroy the attempt
      // before this thread wakes, setting both, and the browser must still see the real result.
      if (shared->outcome) {
        page = *shared->outcome ? DonePage::SignedIn : DonePage::NotSignedIn;
      } else {
        page = shared->end == AttemptEnd::None ? DonePage::Unconfirmed : DonePage::Ended;
      }
    }
  }
  // The answer is sent unlocked, so a slow browser cannot hold up finish() or ended().
  lock.unlock();
  held.answer(oauth_done_page(held.request().accept_language, page));
}

}  // namespace varnel::signin
