// A stand-in for the update host, for development, tests and benchmarks: serves the update
// manifest at /launcher/portable-latest.json and the release archives beside it, from one
// folder, on the loopback interface only.
//
//   stand-in-update-host --dir DIR [--port N]
//
// DIR holds portable-latest.json and the archives (as scripts/release writes them); a file
// DIR/NAME is served at /launcher/NAME. --port 0 (the default) picks a free port. The first
// line on standard output is "listening on http://127.0.0.1:PORT".
//
// It answers GET and HEAD only, one request per connection, and sends file bodies with
// sendfile(2) straight from the page cache, so a download benchmark measures the client and
// not this host. Files are looked up per request: the folder may be filled after start.
// Ranges ("Range: bytes=N-") are served with 206 unless an If-Range names another validator
// than the file's ETag ("<size>-<mtime in ns>") or Last-Modified. A client that goes away
// mid-body ends only its own connection.
//
// The query of a file's address asks for the failures of real networks, for tests and
// benchmarks (each "once" fault hits the first request for that address only):
//   drop=P       once: close the connection after P % of the body
//   stall=N      once: send N bytes of the body, then nothing until the client gives up
//   norange=1    ignore Range: always the whole file with 200
//   then=NAME    after the first request for this address, serve NAME instead (a file that
//                changed between two attempts)
//   status=N     answer status N with an HTML page instead of the file
// Every answered request is logged on standard error as "METHOD TARGET STATUS RANGE-START".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <poll.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view kPrefix = "/launcher/";
constexpr std::size_t kMaxRequestHead = 16 * 1024;

int usage(const char* problem) {
  std::cerr << "stand-in-update-host: " << problem << "\n"
            << "usage: stand-in-update-host --dir DIR [--port N]\n";
  return 2;
}

void exit_on_signal(int) { ::_exit(0); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool send_file(int socket, int file, off_t offset, off_t end) {
  while (offset < end) {
    const ssize_t sent = ::sendfile(socket, file, &offset, static_cast<std::size_t>(end - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
  }
  return true;
}

std::string_view content_type(std::string_view name) {
  if (name.ends_with(".json")) return "application/json";
  if (name.ends_with(".gz")) return "application/gzip";
  return "application/octet-stream";
}

// Release files have plain names; anything else (a slash, "..", escapes) is not served.
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

void answer_status(int socket, int status, std::string_view reason) {
  const std::string body = std::string(reason) + "\n";
  write_all(socket, "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                        "\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

std::string header_value(std::string_view head, std::string_view name) {
  // Case-insensitive search for "\r\nName:" in the request head.
  std::string lower_head(head);
  for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string key = "\r\n" + std::string(name) + ":";
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower_head.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = head.find("\r\n", start);
  std::string value(head.substr(start, end - start));
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

std::string query_value(std::string_view target, std::string_view key) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == key) {
      return std::string(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// Addresses whose first request has been served: "once" faults and "then" look here.
std::mutex seen_mutex;
std::set<std::string> seen_targets;

bool first_request(std::string_view target) {
  std::lock_guard lock(seen_mutex);
  return seen_targets.insert(std::string(target)).second;
}

// Holds a connection open without sending until the client closes it (or a minute passes).
void hold_until_closed(int socket) {
  pollfd watched{socket, POLLIN, 0};
  char sink[4096];
  for (int waited = 0; waited < 600; ++waited) {
    if (::poll(&watched, 1, 100) > 0 && ::recv(socket, sink, sizeof sink, MSG_DONTWAIT) == 0)
      return;
  }
}

std::string http_date(time_t when) {
  char text[64];
  tm parts{};
  gmtime_r(&when, &parts);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

void log_request(std::string_view method, std::string_view target, int status, off_t from) {
  // One write per line keeps lines of concurrent connections whole.
  const std::string line = std::string(method) + " " + std::string(target) + " " +
                           std::to_string(status) + " " + std::to_string(from) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void serve(int socket, const std::filesystem::path& dir) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxRequestHead) return answer_status(socket, 431, "Request Too Large");
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string_view line(head.data(), head.find("\r\n"));
  const std::size_t first_space = line.find(' ');
  const std::size_t second_space = line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return answer_status(socket, 400, "Bad Request");
  }
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view path = target.substr(0, target.find('?'));

  int status = 200;
  off_t from = 0;
  if (method != "GET" && method != "HEAD") {
    status = 405;
    answer_status(socket, status, "Method Not Allowed");
    return log_request(method, target, status, from);
  }
  if (!path.starts_with(kPrefix) || !plain_name(path.substr(kPrefix.size()))) {
    status = 404;
    answer_status(socket, status, "Not Found");
    return log_request(method, target, status, from);
  }
  if (const std::string forced = query_value(target, "status"); !forced.empty()) {
    status = std::atoi(forced.c_str());
    const std::string page = "<!DOCTYPE html><html><head><title>" + forced +
                             "</title></head><body><h1>Error " + forced + "</h1></body></html>\n";
    write_all(socket, "HTTP/1.1 " + forced + " " +
                          (status == 404   ? "Not Found"
                           : status == 503 ? "Service Unavailable"
                                           : "Error") +
                          "\r\nContent-Type: text/html\r\nContent-Length: " +
                          std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    return log_request(method, target, status, from);
  }
  const bool first = first_request(target);
  std::string name(path.substr(kPrefix.size()));
  if (const std::string then = query_value(target, "then"); !first && plain_name(then)) name = then;
  const int file = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (file >= 0) ::close(file);
    status = 404;
    answer_status(socket, status, "Not Found");
    return log_request(method, target, status, from);
  }
  const std::string etag =
      "\"" + std::to_string(info.st_size) + "-" +
      std::to_string(info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec) + "\"";
  const std::string modified = http_date(info.st_mtime);
  const std::string range = header_value(head, "range");
  const std::string if_range = header_value(head, "if-range");
  const bool ranges = query_value(target, "norange").empty();
  if (ranges && range.starts_with("bytes=") && range.back() == '-' &&
      (if_range.empty() || if_range == etag || if_range == modified)) {
    from = std::atoll(range.c_str() + 6);
    if (from >= info.st_size) {
      ::close(file);
      status = 416;
      write_all(socket, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                            std::to_string(info.st_size) +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return log_request(method, target, status, from);
    }
    status = 206;
  }
  std::string response_head =
      "HTTP/1.1 " + std::string(status == 206 ? "206 Partial Content" : "200 OK") +
      "\r\nContent-Type: " + std::string(content_type(name)) +
      "\r\nContent-Length: " + std::to_string(info.st_size - from) + "\r\nETag: " + etag +
      "\r\nLast-Modified: " + modified + "\r\nAccept-Ranges: bytes\r\n";
  if (status == 206) {
    response_head += "Content-Range: bytes " + std::to_string(from) + "-" +
                     std::to_string(info.st_size - 1) + "/" + std::to_string(info.st_size) + "\r\n";
  }
  response_head += "Connection: close\r\n\r\n";
  log_request(method, target, status, from);
  if (write_all(socket, response_head) && method == "GET") {
    off_t end = info.st_size;
    bool hold = false;
    if (first && from == 0) {
      if (const std::string drop = query_value(target, "drop"); !drop.empty()) {
        end = info.st_size * std::atoi(drop.c_str()) / 100;
      } else if (const std::string stall = query_value(target, "stall"); !stall.empty()) {
        end = std::min<off_t>(info.st_size, std::atoll(stall.c_str()));
        hold = true;
      }
    }
    if (send_file(socket, file, from, end) && hold) hold_until_closed(socket);
  }
  ::close(file);
}

// Ends the connection without a reset: closing with unread request bytes would make the
// kernel drop a response the client has not read yet.
void finish(int socket) {
  ::shutdown(socket, SHUT_WR);
  const timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char sink[4096];
  while (::recv(socket, sink, sizeof sink, 0) > 0) {
  }
  ::close(socket);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      return usage(("unknown argument " + arg).c_str());
    }
  }
  if (dir.empty()) return usage("--dir is required");
  if (!std::filesystem::is_directory(dir)) return usage("--dir is not a folder");
  if (port < 0 || port > 65535) return usage("--port is out of range");

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::cerr << "stand-in-update-host: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << "listening on http://127.0.0.1:" << ntohs(address.sin_port) << std::endl;

  // A client that goes away mid-body must end its connection, not this host.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, exit_on_signal);
  std::signal(SIGINT, exit_on_signal);
  const std::filesystem::path folder = dir;
  for (;;) {
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::cerr << "stand-in-update-host: accept failed\n";
      return 1;
    }
    std::thread([socket, folder] {
      serve(socket, folder);
      finish(socket);
    }).detach();
  }
}
