#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>

namespace varnel::signin {

// Carries at most one text from the listener thread to the waiting command. Dropping the
// sender without sending ends the wait at once (the promise is then broken).
class ResultChannel {
 public:
  class Sender {
   public:
    explicit Sender(std::promise<std::string> promise) : promise_(std::move(promise)) {}

    // Only the first text counts. When the receiver has given up, the text goes nowhere.
    void send(std::string value) {
      try {
        promise_.set_value(std::move(value));
      } catch (const std::future_error&) {
      }
    }

   private:
    std::promise<std::string> promise_;
  };

  class Receiver {
   public:
    explicit Receiver(std::future<std::string> future) : future_(std::move(future)) {}

    // The sent text, or none when the time ran out, the sender went away without one, or
    // the text was already taken.
    std::optional<std::string> receive_for(std::chrono::milliseconds limit) {
      if (!future_.valid() || future_.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
      }
      try {
        return future_.get();
      } catch (const std::future_error&) {
        return std::nullopt;
      }
    }

   private:
    std::future<std::string> future_;
  };

  static std::pair<Sender, Receiver> make() {
    std::promise<std::string> promise;
    auto future = promise.get_future();
    return {Sender(std::move(promise)), Receiver(std::move(future))};
  }
};

}  // namespace varnel::signin
