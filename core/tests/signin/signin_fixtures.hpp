#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace httplib {
class Server;
}

// Real peers for the sign-in tests: HTTP servers and clients on 127.0.0.1.
namespace varnel::signin::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string body;
};

// An in-process account service that answers every request with the reply set for its path
// and records what it received.
class ScriptedService {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  ScriptedService();
  ~ScriptedService();

  void on(const std::string& path, Reply reply);
  // From now on, requests for `path` wait for the next release() before they are answered.
  void hold(const std::string& path);
  void release();
  // Whether a request for a held path is waiting.
  bool holding_one() const;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() const;
  // The JSON body of the last request; null when none arrived.
  nlohmann::json last_body() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Reply>> replies_;
  std::vector<RecordedRequest> requests_;
  std::condition_variable released_;
  std::string held_path_;
  int waiting_ = 0;
  int releases_ = 0;
};

// The stand-in account service, started as a child process and ended when dropped.
class StandInService {
 public:
  explicit StandInService(std::vector<std::string> args = {});
  ~StandInService();
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Reads the service's log until it holds `line`; it logs a request after answering it.
  bool wait_for_log(const std::string& line);
  // Ends the service and returns everything it logged.
  std::string stop();

 private:
  pid_t pid_ = -1;
  std::string log_;
  int port_ = 0;
  platform::UniqueFd output_;
  platform::UniqueFd errors_;
};

struct HttpResponse {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// Sends `bytes` on a fresh connection to 127.0.0.1:`port` and reads the answer until the
// server closes. None when the connection is refused.
std::optional<HttpResponse> raw_exchange(std::uint16_t port, const std::string& bytes);

// Connects to `host` (an IPv4 or IPv6 literal) on `port`; an open socket on success.
platform::UniqueFd connect_to(const std::string& host, std::uint16_t port);

HttpResponse read_response(int fd);

// A small browser: follows an address and its redirects with a real HTTP client, sending an
// Accept-Language header, and keeps the last page it was shown. Like a real one it goes its
// own way: open() returns at once.
class Browser {
 public:
  explicit Browser(std::string accept_language = "en-US,en;q=0.9")
      : accept_language_(std::move(accept_language)) {}
  ~Browser();

  // Opens `address` the way the launcher's opener would hand it to a browser.
  Status open(const std::string& address);
  // The addresses it was asked to open.
  std::vector<std::string> opened() const;
  // The last page it got, once every address it was given has been followed to its end.
  HttpResponse last_page();

 private:
  void follow(const std::string& address);

  std::string accept_language_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  HttpResponse last_page_;
  std::vector<std::thread> tabs_;
};

// The h1 of a page the loopback listener answered with; empty when there is none.
std::string page_title(const HttpResponse& page);

// Whether nothing listens on 127.0.0.1:`port` any more: the port can be bound again.
bool port_is_free(std::uint16_t port);

// How many threads this process runs.
std::size_t thread_count();

// The loopback listener's port named in an address the launcher asked a browser to open.
std::uint16_t port_in(const std::string& address);

}  // namespace varnel::signin::testing
