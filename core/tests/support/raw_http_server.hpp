#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"

namespace varnel::testing {

// A loopback server on plain sockets that reads each request whole (head and body) and
// answers it with the bytes `answer` gives for it, then closes that connection. For answers
// an HTTP server library would never send: bodies cut short, bytes that are not HTTP.
class RawHttpServer {
 public:
  using Answer = std::function<std::string(const std::string& request)>;
  explicit RawHttpServer(Answer answer);
  // The same answer to every request.
  explicit RawHttpServer(std::string answer);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The requests read so far, in order.
  std::vector<std::string> requests() const;

 private:
  void serve(const Answer& answer);

  platform::UniqueFd listener_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace varnel::testing
