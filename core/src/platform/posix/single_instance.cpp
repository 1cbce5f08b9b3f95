#include "platform/posix/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <nlohmann/json.hpp>

#include "platform/posix/os.hpp"
#include "platform/process.hpp"

namespace varnel::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPeerTimeout{2000};
constexpr std::chrono::milliseconds kFirstRetryPause{25};
constexpr std::chrono::milliseconds kLongestRetryPause{250};
// Connections served at once; a further one closes the oldest, so a flood of idle
// connections can delay a hand-over by one retry at most.
constexpr std::size_t kMaxPeers = 64;
constexpr std::string_view kAck = "ok\n";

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

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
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

// Connects to the owner and hands the request over; true only once the owner acknowledged.
bool hand_over(const std::filesystem::path& socket_path, const LaunchRequest& request) {
  sockaddr_un address{};
  if (!make_address(socket_path, address)) return false;
  UniqueFd fd = os::unix_stream_socket();
  if (!fd) return false;
  // Before connecting: a full backlog must not block the launch for longer than this.
  set_timeouts(fd.get(), kPeerTimeout);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  if (!write_all(fd.get(), encode_launch_request(request))) return false;
  ::shutdown(fd.get(), SHUT_WR);
  std::string reply;
  return read_line(fd.get(), reply, 64) && reply == kAck;
}

bool private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

// Removes whatever is at `lock_path` unless it is a plain file. Serialised by a lock on the
// folder and checked again under it, so two launches repairing at once cannot remove the
// file that one of them has just made and locked.
Status clear_odd_lock_path(const std::filesystem::path& folder,
                           const std::filesystem::path& lock_path) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(folder.string() + ": " + os_error_text(errno));
  while (::flock(dir.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(folder.string() + ": " + os_error_text(errno));
  }
  struct stat info {};
  if (::lstat(lock_path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return ok_status();
  const int removed =
      S_ISDIR(info.st_mode) ? ::rmdir(lock_path.c_str()) : ::unlink(lock_path.c_str());
  if (removed != 0 && errno != ENOENT) {
    return fail(lock_path.string() + ": " + os_error_text(errno));
  }
  return ok_status();
}

// Opens (or makes) the lock file. The lock is taken on a plain file of the folder only: a
// symbolic link planted at its path is replaced, never followed.
Result<UniqueFd> open_lock_file(const std::filesystem::path& folder,
                                const std::filesystem::path& lock_path) {
  for (int attempt = 0;; ++attempt) {
    // Non-blocking so that a named pipe at the path cannot hold up the open.
    UniqueFd lock(
        ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    const int error = errno;
    struct stat info {};
    if (lock && ::fstat(lock.get(), &info) == 0 && S_ISREG(info.st_mode)) return lock;
    if (!lock && error != ELOOP && error != EMLINK && error != EISDIR && error != ENXIO &&
        error != EOPNOTSUPP) {
      return fail(lock_path.string() + ": " + os_error_text(error));
    }
    if (attempt == 1) return fail(lock_path.string() + " is not a plain file");
    lock.reset();
    if (auto cleared = clear_odd_lock_path(folder, lock_path); !cleared)
      return fail(cleared.error());
  }
}

// Listens on the guard's socket, for the holder of the lock only: whatever socket is there
// was left by an owner that has ended. Fails with the system's text.
Result<UniqueFd> listen_as_owner(const std::filesystem::path& socket_path,
                                 const sockaddr_un& address) {
  ::unlink(socket_path.c_str());
  UniqueFd listener = os::unix_stream_socket();
  if (!listener ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || !set_nonblocking(listener.get()) ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    const std::string why = socket_path.string() + ": " + os_error_text(errno);
    ::unlink(socket_path.c_str());
    return fail(why);
  }
  return listener;
}

// One connection to the owner, read without blocking until its deadline.
struct Peer {
  UniqueFd fd;
  std::string received;
  Clock::time_point deadline;
};

enum class PeerState { Reading, Done, Dropped };

// Reads what `peer` has sent so far; once its message is complete, acknowledges it and
// stores the request in `request`.
PeerState serve(Peer& peer, std::optional<LaunchRequest>& request) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(peer.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? PeerState::Reading : PeerState::Dropped;
    }
    if (n > 0) peer.received.append(buffer, static_cast<std::size_t>(n));
    if (peer.received.size() > kMaxLaunchRequestBytes) return PeerState::Dropped;
    const bool complete = n == 0 || peer.received.find('\n') != std::string::npos;
    if (!complete) continue;
    request = decode_launch_request(peer.received);
    if (!request) return PeerState::Dropped;
    // Three bytes into a fresh socket's empty buffer: this does not block.
    if (!write_all(peer.fd.get(), kAck)) request.reset();
    return PeerState::Done;
  }
}

}  // namespace

std::string encode_launch_request(const LaunchRequest& request) {
  const auto text = [](const std::string& value) {
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // {"args":[A,B],"cwd":C} and a line feed.
  std::string cwd = text(request.cwd);
  std::string line = "{\"args\":[";
  const std::size_t fixed = line.size() + std::string_view("],\"cwd\":}\n").size();
  if (fixed + cwd.size() > kMaxLaunchRequestBytes) cwd = "\"\"";
  std::size_t size = fixed + cwd.size();
  bool first = true;
  for (const auto& arg : request.args) {
    const std::string item = text(arg);
    const std::size_t grows = item.size() + (first ? 0 : 1);
    if (size + grows > kMaxLaunchRequestBytes) break;
    if (!first) line += ',';
    line += item;
    size += grows;
    first = false;
  }
  line += "],\"cwd\":" + cwd + "}\n";
  return line;
}

std::optional<LaunchRequest> decode_launch_request(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (line.find('\n') != std::string_view::npos) return std::nullopt;
  const auto message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto args = message.find("args");
  const auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  LaunchRequest request;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    request.args.push_back(arg.get<std::string>());
  }
  request.cwd = cwd->get<std::string>();
  return request;
}

Result<std::filesystem::path> private_runtime_folder(const std::string& name) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    const std::filesystem::path folder(runtime);
    if (folder.is_absolute() && private_folder(folder)) return folder;
  }
  // The home folder, which no other user can write to: a shared temporary folder would let
  // another user create our folder's name first and so switch the guard off.
  const auto home = home_folder();
  if (!home) return fail("no home folder for the single-instance guard");
  const auto cache = *home / ".cache";
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(cache.string() + ": " + os_error_text(errno));
  }
  const auto folder = cache / name;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(folder.string() + ": " + os_error_text(errno));
  }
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
  auto opened = open_lock_file(options.folder, lock_path);
  if (!opened) return {Outcome::Unguarded, nullptr, opened.error()};
  UniqueFd lock = std::move(opened).value();

  const auto started = Clock::now();
  bool said_waiting = false;
  auto pause = kFirstRetryPause;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = listen_as_owner(socket_path, address);
      // Gives up the lock with `lock`, so later launches are not left waiting for us.
      if (!listener) return {Outcome::Unguarded, nullptr, listener.error()};
      std::unique_ptr<SingleInstance> guard(new SingleInstance(
          socket_path, std::move(lock), std::move(listener).value(), std::move(on_launch)));
      return {Outcome::Primary, std::move(guard), {}};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return {Outcome::Unguarded, nullptr, lock_path.string() + ": " + os_error_text(errno)};
    }
    if (hand_over(socket_path, request)) return {Outcome::HandedOver, nullptr, {}};
    // The owner is not listening yet (starting) or any more (ending), or is slow: while it
    // lives it holds the lock, and running beside it would break the one-launcher rule.
    if (!said_waiting && Clock::now() - started >= options.wait) {
      said_waiting = true;
      if (options.still_waiting) options.still_waiting();
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestRetryPause);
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
}

void SingleInstance::listen_loop() {
  std::deque<Peer> peers;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({listener_.get(), POLLIN, 0});
    fds.push_back({wake_read_.get(), POLLIN, 0});
    for (const auto& peer : peers) fds.push_back({peer.fd.get(), POLLIN, 0});
    int timeout_ms = -1;
    if (!peers.empty()) {
      const auto soonest =
          std::min_element(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) {
            return a.deadline < b.deadline;
          })->deadline;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left + 1, 0, kPeerTimeout.count()));
    }
    const int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
    if (released_) return;
    if (ready < 0 && errno != EINTR) return;
    const auto now = Clock::now();

    std::vector<LaunchRequest> launches;
    for (std::size_t i = 0; i < peers.size();) {
      PeerState state = PeerState::Reading;
      if (ready > 0 && fds[i + 2].revents != 0) {
        std::optional<LaunchRequest> request;
        state = serve(peers[i], request);
        if (request) launches.push_back(std::move(*request));
      }
      if (state == PeerState::Reading && now >= peers[i].deadline) state = PeerState::Dropped;
      if (state == PeerState::Reading) {
        ++i;
      } else {
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i + 2));
      }
    }

    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      for (;;) {
        UniqueFd fd = os::accept_nonblocking(listener_.get());
        if (!fd) break;
        // The socket lives in a folder private to the user; the check keeps it so if the
        // folder was not.
        const auto uid = os::peer_user(fd.get());
        if (!uid || *uid != ::getuid()) continue;
        if (peers.size() == kMaxPeers) peers.pop_front();
        peers.push_back({std::move(fd), {}, now + kPeerTimeout});
      }
    }

    if (on_launch_) {
      for (const auto& launch : launches) on_launch_(launch);
    }
  }
}

bool SingleInstance::retake() {
  if (!released_) return true;
  auto lock_path = socket_path_;
  lock_path.replace_extension(".lock");
  sockaddr_un address{};
  if (!make_address(socket_path_, address)) return false;
  auto opened = open_lock_file(socket_path_.parent_path(), lock_path);
  if (!opened) return false;
  UniqueFd lock = std::move(opened).value();
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;
  auto listener = listen_as_owner(socket_path_, address);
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

}  // namespace varnel::platform
