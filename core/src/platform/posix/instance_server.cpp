// The owner's side of the single-instance guard: listening for later launches.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/os_error.hpp"
#include "base/write_all.hpp"
#include "platform/connection_server.hpp"
#include "platform/posix/instance_parts.hpp"
#include "platform/posix/os.hpp"
#include "platform/sockets.hpp"

namespace varnel::platform {
namespace {

// Connections served at once; a further one closes the oldest, so a flood of idle
// connections can delay a hand-over by one retry at most.
constexpr std::size_t kMaxPeers = 64;

}  // namespace

namespace instance {

Result<UniqueFd> listen_as_owner(const std::filesystem::path& socket_path) {
  // Whatever socket is there was left by an owner that has ended.
  ::unlink(socket_path.c_str());
  UniqueFd listener = stream_socket(AF_UNIX);
  if (!listener || bind_unix(listener.get(), socket_path) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), SOMAXCONN) != 0) {
    const std::string why = socket_path.string() + ": " + os_error_text(errno);
    ::unlink(socket_path.c_str());
    return fail(why);
  }
  return listener;
}

}  // namespace instance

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
}

bool SingleInstance::retake() {
  if (!released_) return true;
  auto lock_path = socket_path_;
  lock_path.replace_extension(".lock");
  auto opened = instance::open_lock_file(socket_path_.parent_path(), lock_path);
  if (!opened) return false;
  UniqueFd lock = std::move(opened).value();
  if (auto taken = instance::try_lock(lock.get(), lock_path); !taken || !taken.value()) {
    return false;
  }
  auto listener = instance::listen_as_owner(socket_path_);
  if (!listener) return false;
  // Drain the wake-up byte of the release, so the new listener thread does not end at once.
  for (pollfd wake{wake_read_.get(), POLLIN, 0}; wake_read_ && ::poll(&wake, 1, 0) > 0;) {
    char byte = 0;
    if (::read(wake_read_.get(), &byte, 1) <= 0) break;
  }
  lock_ = std::move(lock);
  listener_ = std::move(listener).value();
  released_ = false;
  thread_ = std::thread([this] { listen_loop(); });
  return true;
}

void SingleInstance::listen_loop() {
  const ConnectionServerOptions options{
      .max_connections = kMaxPeers,
      .connection_time = instance::kPeerTimeout,
      .stop_fd = wake_read_.get(),
      // The socket lives in a folder private to the user; the check keeps it so if the
      // folder was not.
      .admit =
          [](int fd) {
            const auto uid = peer_user(fd);
            return uid && *uid == ::geteuid();
          },
  };
  (void)serve_connections(
      listener_.get(), options, [this](int fd, std::string& received, bool ended) {
        if (received.size() > kMaxLaunchRequestBytes) return ConnectionVerdict::Close;
        if (!ended && received.find('\n') == std::string::npos) return ConnectionVerdict::Read;
        const auto request = decode_launch_request(received);
        if (!request) return ConnectionVerdict::Close;
        // Three bytes into a fresh socket's empty buffer: this does not block.
        if (write_all(fd, kLaunchRequestAck, send_without_signal) && on_launch_) {
          on_launch_(*request);
        }
        return ConnectionVerdict::Close;
      });
}

}  // namespace varnel::platform
