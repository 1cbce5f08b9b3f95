#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace varnel::signin {

// Carries at most one text from the listener thread to the waiting command. Dropping the
// sender without sending ends the wait at once.
class ResultChannel {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> value;
    bool sender_gone = false;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
      state_->changed.notify_all();
    }
    // False when the receiver has already given up.
    bool send(std::string value) {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone || state_->value) return false;
      state_->value = std::move(value);
      state_->changed.notify_all();
      return true;
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
    }
    // The sent text, or none when the time ran out or the sender went away without one.
    std::optional<std::string> receive_for(std::chrono::milliseconds limit) {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait_for(lock, limit, [&] { return state_->value || state_->sender_gone; });
      return std::exchange(state_->value, std::nullopt);
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace varnel::signin
