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
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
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

bool send_file(int socket, int file, off_t size) {
  off_t offset = 0;
  while (offset < size) {
    const ssize_t sent = ::sendfile(socket, file, &offset, static_cast<std::size_t>(size - offset));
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

void log_request(std::string_view method, std::string_view target, int status) {
  // One write per line keeps lines of concurrent connections whole.
  const std::string line =
      std::string(method) + " " + std::string(target) + " " + std::to_string(status) + "\n";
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
  if (method != "GET" && method != "HEAD") {
    status = 405;
    answer_status(socket, status, "Method Not Allowed");
  } else if (!path.starts_with(kPrefix) || !plain_name(path.substr(kPrefix.size()))) {
    status = 404;
    answer_status(socket, status, "Not Found");
  } else {
    const std::string_view name = path.substr(kPrefix.size());
    const int file = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
      status = 404;
      answer_status(socket, status, "Not Found");
    } else {
      const std::string response_head =
          "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type(name)) +
          "\r\nContent-Length: " + std::to_string(info.st_size) + "\r\nConnection: close\r\n\r\n";
      if (write_all(socket, response_head) && method == "GET") {
        send_file(socket, file, info.st_size);
      }
    }
    if (file >= 0) ::close(file);
  }
  log_request(method, target, status);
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
