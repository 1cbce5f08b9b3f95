/*
 * Plays the service end and the browser end of a sign-in over real loopback sockets. One service
 * runs inside the test process and answers from a script; the other is a child process whose port
 * and log arrive through pipes. The browser end sends hand-written requests and follows redirects
 * on background threads. Pipes and sockets are both read through read_until, so a silent peer ends
 * in an exception or a false result rather than a hung test. ScriptedService and Browser each
 * guard what they share with their threads by a mutex of their own.
 */
#include "signin_fixtures.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "platform/process.hpp"
#include "test_support.hpp"

namespace varnel::signin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads from `fd` until end of file or until `stop` says enough, waiting at most the
// tests' patience in all.
std::string read_until(int fd, const std::function<bool(const std::string&)>& stop) {
  // `stop` is asked before the first read, so a condition that already holds returns at once
  // without touching `fd`.
  std::string out;
  const auto deadline = Clock::now() + varnel::testing::kPatience;
  while (!stop(out)) {
    // The time left is cut to whole milliseconds, so a remainder under 1 ms already counts as a
    // timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw std::runtime_error("peer did not answer in time");
    pollfd waiting{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides whether to
    // go on.
    if (::poll(&waiting, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    // End of file and a read error both return what came so far, so callers must check the text
    // themselves.
    if (got <= 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  return out;
}

}  // namespace

ScriptedService::ScriptedService() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    // Recorded before any holding, so a test can see a held request in requests() while it still
    // waits.
    requests_.push_back({req.method, req.target, req.body});
    if (!held_path_.empty() && req.path == held_path_) {
      ++waiting_;
      // The count is taken when the request arrives, so a release() made earlier does not let it
      // through. If it is 2 now, the request waits until the count moves on from 2. The wait gives
      // up the mutex, which lets release() and other requests in.
      const int releases = releases_;
      released_.wait(lock, [this, releases] { return releases_ != releases; });
      --waiting_;
    }
    for (const auto& [path, reply] : replies_) {
      if (path == req.path) {
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
        return;
      }
    }
    // Reached when no reply was set for the path.
    res.status = 404;
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  // The system picks a free port here, before the thread starts, so base_url() is right once the
  // constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stopping a server that has not begun its loop would leave the loop running for good.
  if (!varnel::testing::wait_until([this] { return server_->is_running(); })) {
    throw std::runtime_error("server did not start");
  }
}

ScriptedService::~ScriptedService() {
  {
    // The held path goes first: a request that arrives after the release() below would otherwise
    // wait for another one that never comes, and the join would hang.
    std::lock_guard lock(mutex_);
    held_path_.clear();
  }
  release();
  server_->stop();
  thread_.join();
}

void ScriptedService::on(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  // Put in front because the handler takes the first match: a later reply for the same path
  // replaces the earlier one.
  replies_.insert(replies_.begin(), {path, std::move(reply)});
}

void ScriptedService::hold(const std::string& path) {
  std::lock_guard lock(mutex_);
  held_path_ = path;
}

void ScriptedService::release() {
  {
    std::lock_guard lock(mutex_);
    // Lets through the requests waiting now; the path stays held, so the next request for it waits
    // for another release().
    ++releases_;
  }
  released_.notify_all();
}

bool ScriptedService::holding_one() const {
  std::lock_guard lock(mutex_);
  return waiting_ > 0;
}

std::vector<RecordedRequest> ScriptedService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

nlohmann::json ScriptedService::last_body() const {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) return nullptr;
  // With exceptions turned off, a body that is not JSON gives a discarded value, which is not the
  // same as null.
  return nlohmann::json::parse(requests_.back().body, nullptr, false);
}

StandInService::StandInService(std::vector<std::string> args) {
  args.insert(args.begin(), {"--port", "0"});
  auto child = platform::spawn_piped(varnel::testing::bin_dir() / "stand-in-account-service", args);
  if (!child) throw std::runtime_error("cannot start the stand-in: " + child.error());
  pid_ = child.value().pid;
  output_ = std::move(child.value().output);
  errors_ = std::move(child.value().errors);
  // Waiting for the first full line also waits until the service says it is listening.
  const std::string line = read_until(
      output_.get(), [](const std::string& got) { return got.find('\n') != std::string::npos; });
  const std::string prefix = "listening on http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected first line: " + line);
  port_ = std::stoi(line.substr(prefix.size()));
}

StandInService::~StandInService() { stop(); }

bool StandInService::wait_for_log(const std::string& line) {
  // After stop() nothing more can arrive, so only the collected log is searched.
  if (pid_ <= 0) return log_.find(line) != std::string::npos;
  try {
    log_ += read_until(errors_.get(), [&](const std::string& got) {
      // Old and new text are searched together, so a line split between two calls is found, and
      // one already collected needs no read.
      return (log_ + got).find(line) != std::string::npos;
    });
  } catch (const std::runtime_error&) {
    return false;
  }
  return log_.find(line) != std::string::npos;
}

std::string StandInService::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the child as reaped: a second stop(), such as the destructor's, only returns the log
    // and signals no process.
    pid_ = -1;
    // The child has exited, so this collects what is left in the pipe up to its end.
    log_ += read_until(errors_.get(), [](const std::string&) { return false; });
  }
  return log_;
}

platform::UniqueFd connect_to(const std::string& host, std::uint16_t port) {
  sockaddr_storage address{};
  socklen_t size = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  // Only address literals parse; a name such as "localhost" fails both attempts and throws.
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof(sockaddr_in6);
  } else {
    throw std::invalid_argument("not an address: " + host);
  }
  platform::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  // An empty descriptor stands for any failure to connect, not only a refusal.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0) return {};
  return fd;
}

HttpResponse read_response(int fd) {
  // The end of the answer is the peer's close, so a server that keeps the connection open runs
  // into the timeout.
  const std::string bytes = read_until(fd, [](const std::string&) { return false; });
  HttpResponse response;
  const auto end = bytes.find("\r\n\r\n");
  response.head = bytes.substr(0, end);
  // Without a blank line everything counts as head and the body stays empty.
  if (end != std::string::npos) response.body = bytes.substr(end + 4);
  // The prefix is 9 characters long, so the code is the 3 after it; any other start leaves the
  // status at 0.
  if (response.head.rfind("HTTP/1.1 ", 0) == 0)
    response.status = std::stoi(response.head.substr(9, 3));
  return response;
}

std::optional<HttpResponse> raw_exchange(std::uint16_t port, const std::string& bytes) {
  auto fd = connect_to("127.0.0.1", port);
  if (!fd) return std::nullopt;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would end the test process.
    const ssize_t sent = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    // A failed send still goes on to read, because the server may have answered before it closed.
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return read_response(fd.get());
}

namespace {

// The value of header `name` (in lower case) in a response head; empty when absent.
std::string header_value(const std::string& head, const std::string& name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    // The search starts behind the first line break, which skips the status line.
    at += 2;
    const auto colon = head.find(':', at);
    const auto line_end = head.find("\r\n", at);
    // A line without a colon would otherwise borrow the colon of a later line.
    if (colon == std::string::npos || colon > line_end) continue;
    std::string key = head.substr(at, colon - at);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == name) {
      std::string value = head.substr(colon + 1, line_end - colon - 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
  }
  return "";
}

}  // namespace

Browser::~Browser() {
  // Destroying a thread that was not joined would end the process.
  for (auto& tab : tabs_) tab.join();
}

Status Browser::open(const std::string& address) {
  std::lock_guard lock(mutex_);
  opened_.push_back(address);
  tabs_.emplace_back([this, address] { follow(address); });
  return ok_status();
}

void Browser::follow(const std::string& address) {
  std::string next = address;
  HttpResponse shown;
  // The limit ends a redirect loop; the page then stays empty with status 0.
  for (int hop = 0; hop < 10; ++hop) {
    const std::string scheme = "http://127.0.0.1:";
    // A redirect away from the loopback address, or one with a relative location, is not followed
    // and leaves an empty page.
    if (next.rfind(scheme, 0) != 0) break;
    const auto path_start = next.find('/', scheme.size());
    const std::string authority = next.substr(7, path_start - 7);
    const auto port = static_cast<std::uint16_t>(std::stoi(next.substr(scheme.size())));
    const std::string path = path_start == std::string::npos ? "/" : next.substr(path_start);
    // Sent byte for byte as the address stands, like a browser's address bar.
    auto response = raw_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: " + authority +
                                           "\r\nAccept-Language: " + accept_language_ +
                                           "\r\nConnection: close\r\n\r\n");
    // A refused connection shows as a page without a status.
    if (!response) break;
    if (response->status >= 300 && response->status < 400) {
      next = header_value(response->head, "location");
      continue;
    }
    shown = *response;
    break;
  }
  std::lock_guard lock(mutex_);
  last_page_ = shown;
}

std::vector<std::string> Browser::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

HttpResponse Browser::last_page() {
  std::vector<std::thread> tabs;
  {
    std::lock_guard lock(mutex_);
    // The threads are taken out under the lock but joined without it, since follow() needs the
    // same mutex to store its page. With several addresses, the one that finishes last sets the
    // page.
    tabs.swap(tabs_);
  }
  for (auto& tab : tabs) tab.join();
  std::lock_guard lock(mutex_);
  return last_page_;
}

std::string page_title(const HttpResponse& page) {
  const auto start = page.body.find("<h1>");
  const auto end = page.body.find("</h1>");
  // The order check keeps the length below from wrapping round when a closing tag comes first.
  if (start == std::string::npos || end == std::string::npos || end < start) return "";
  return page.body.substr(start + 4, end - start - 4);
}

bool port_is_free(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error("no socket");
  // Connections the listener closed may linger in TIME-WAIT; only a listener blocks this.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both steps count, as address reuse can let a bind succeed where listening would not. The
  // probe's socket closes on return and frees the port again.
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
         ::listen(fd.get(), 1) == 0;
}

std::size_t thread_count() {
  std::size_t count = 0;
  // Linux keeps one entry here for each thread of the process, the main one included.
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

std::uint16_t port_in(const std::string& address) {
  // The listener's port: inside Google's encoded redirect URI, after Apple's "port=", or
  // in a plain loopback address.
  for (const std::string marker : {"127.0.0.1%3A", "port=", "127.0.0.1:"}) {
    // The order of the markers decides, not their place in the address; the number ends at the
    // first character that is no digit.
    const auto at = address.find(marker);
    if (at != std::string::npos) {
      return static_cast<std::uint16_t>(std::stoi(address.substr(at + marker.size())));
    }
  }
  throw std::invalid_argument("no loopback port in " + address);
}

}  // namespace varnel::signin::testing
