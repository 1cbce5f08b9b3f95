#include "platform/posix/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/posix/os.hpp"
#include "platform/process.hpp"

namespace varnel::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxRequestBytes = 64 * 1024;
constexpr std::chrono::milliseconds kPeerTimeout{2000};
constexpr std::chrono::milliseconds kRetryPause{25};
constexpr const char* kAck = "ok\n";

std::atomic<SingleInstance*> process_guard{nullptr};

bool make_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = os::send_without_signal(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until end of stream or a line feed, at most `limit` bytes; false on error or excess.
bool read_line(int fd, std::string& out, std::size_t limit) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) return false;
    if (out.find('\n') != std::string::npos) return true;
  }
}

bool peer_is_same_user(int fd) {
  const auto uid = os::peer_user(fd);
  return uid && *uid == ::getuid();
}

// Connects to the owner and hands the request over; true only once the owner acknowledged.
bool hand_over(const std::filesystem::path& socket_path, const LaunchRequest& request) {
  sockaddr_un address{};
  if (!make_address(socket_path, address)) return false;
  UniqueFd fd = os::unix_stream_socket();
  if (!fd) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  set_timeouts(fd.get(), kPeerTimeout);
  const nlohmann::json message = {{"args", request.args}, {"cwd", request.cwd}};
  const std::string line =
      message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (!write_all(fd.get(), line)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  std::string reply;
  return read_line(fd.get(), reply, 64) && reply == kAck;
}

bool private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

Result<std::filesystem::path> private_runtime_folder(const std::string& name) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    const std::filesystem::path folder(runtime);
    if (folder.is_absolute() && private_folder(folder)) return folder;
  }
  const char* temp = std::getenv("TMPDIR");
  std::filesystem::path base = temp != nullptr && *temp == '/' ? temp : "/tmp";
  const auto folder = base / (name + "-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(folder.string() + ": " + os_error_text(errno));
  }
  // Someone else may have made it first; only a folder that is ours alone will do.
  if (!private_folder(folder)) return fail(folder.string() + " is not private to this user");
  return folder;
}

SingleInstance::Acquired SingleInstance::acquire(const SingleInstanceOptions& options,
                                                 const LaunchRequest& request, Handler on_launch) {
  const auto socket_path = options.folder / (options.name + ".sock");
  const auto lock_path = options.folder / (options.name + ".lock");
  sockaddr_un address{};
  if (!make_address(socket_path, address)) {
    return {Outcome::Unguarded, nullptr, socket_path.string() + ": path too long for a socket"};
  }
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return {Outcome::Unguarded, nullptr, lock_path.string() + ": " + os_error_text(errno)};

  const auto deadline = Clock::now() + options.wait;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // We own the guard: whatever socket is there was left by an owner that has ended.
      ::unlink(socket_path.c_str());
      UniqueFd listener = os::unix_stream_socket();
      if (!listener ||
          ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
              0 ||
          ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
        const std::string why = socket_path.string() + ": " + os_error_text(errno);
        ::unlink(socket_path.c_str());
        return {Outcome::Unguarded, nullptr, why};
      }
      std::unique_ptr<SingleInstance> guard(new SingleInstance(
          socket_path, std::move(lock), std::move(listener), std::move(on_launch)));
      return {Outcome::Primary, std::move(guard), {}};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return {Outcome::Unguarded, nullptr, lock_path.string() + ": " + os_error_text(errno)};
    }
    if (hand_over(socket_path, request)) return {Outcome::HandedOver, nullptr, {}};
    // The owner is not listening yet (starting) or any more (ending): try again shortly.
    if (Clock::now() >= deadline) {
      return {Outcome::Unguarded, nullptr, "the running launcher did not answer"};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

SingleInstance::SingleInstance(std::filesystem::path socket_path, UniqueFd lock, UniqueFd listener,
                               Handler on_launch)
    : socket_path_(std::move(socket_path)),
      lock_(std::move(lock)),
      listener_(std::move(listener)),
      on_launch_(std::move(on_launch)) {
  if (auto wake = os::cloexec_pipe()) {
    wake_read_ = std::move(wake.value().read);
    wake_write_ = std::move(wake.value().write);
  }
  thread_ = std::thread([this] { listen_loop(); });
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  if (released_.exchange(true)) return;
  if (wake_write_) {
    const char byte = 1;
    (void)!::write(wake_write_.get(), &byte, 1);
  }
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  // Remove the socket while still holding the lock: after unlocking it may be the next
  // owner's.
  ::unlink(socket_path_.c_str());
  listener_.reset();
  lock_.reset();
  SingleInstance* self = this;
  process_guard.compare_exchange_strong(self, nullptr);
}

void SingleInstance::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, wake_read_ ? 2 : 1, -1);
    if (released_) return;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd peer = os::accept_nonblocking(listener_.get());
    // Served with blocking reads and time limits.
    if (peer) ::fcntl(peer.get(), F_SETFL, ::fcntl(peer.get(), F_GETFL) & ~O_NONBLOCK);
    if (!peer) continue;
    // The socket lives in a folder private to the user; the check keeps it so if the folder
    // was not.
    if (!peer_is_same_user(peer.get())) continue;
    set_timeouts(peer.get(), kPeerTimeout);
    std::string line;
    if (!read_line(peer.get(), line, kMaxRequestBytes)) continue;
    const auto message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object()) continue;
    LaunchRequest request;
    try {
      request.args = message.at("args").get<std::vector<std::string>>();
      request.cwd = message.at("cwd").get<std::string>();
    } catch (const nlohmann::json::exception&) {
      continue;
    }
    if (!write_all(peer.get(), kAck)) continue;
    peer.reset();
    if (on_launch_) on_launch_(request);
  }
}

void set_process_guard(SingleInstance* guard) { process_guard.store(guard); }

void release_process_guard() {
  if (SingleInstance* guard = process_guard.exchange(nullptr)) guard->release();
}

}  // namespace varnel::platform
