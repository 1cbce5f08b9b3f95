#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "platform/instance_guard.hpp"
#include "platform/unique_fd.hpp"

namespace varnel::platform {

// What a second launch hands over to the running launcher.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
};

// The hand-over message: one line of JSON, {"args":[...],"cwd":"..."} and a line feed, never
// longer than this. Arguments that would make it longer are left off from the end (the
// running launcher only needs to learn that a launch happened); the owner answers "ok\n".
inline constexpr std::size_t kMaxLaunchRequestBytes = std::size_t{1} << 20;
std::string encode_launch_request(const LaunchRequest& request);
// Null for anything but one such message (a missing line feed at the end is allowed).
std::optional<LaunchRequest> decode_launch_request(std::string_view line);

// Where the guard keeps its files and how a launch waits for the running instance.
struct SingleInstanceOptions {
  std::filesystem::path folder;  // private to the user (mode 0700)
  std::string name;              // the bundle identifier
  // A launch that finds the lock held keeps trying to hand over for as long as its holder
  // lives, and takes the guard as soon as the lock is free; it never runs beside the holder.
  // After `wait` without an answer it calls `still_waiting` once (to say so in the log).
  std::chrono::milliseconds wait = std::chrono::milliseconds(5000);
  std::function<void()> still_waiting = nullptr;
};

// Lets one launcher run at a time. Ownership is decided by a lock on "<name>.lock", a file
// that is never removed (anything else found at its path, a symbolic link say, is replaced by
// a plain file); the owner listens on the Unix socket "<name>.sock" beside it for the
// hand-over of later launches. Only the lock holder ever creates or removes the socket, so a
// socket left behind by a crash is replaced without a race. The owner serves every
// connection at once, each with a 2 s deadline, so idle or slow connections cannot hold up a
// hand-over. Every descriptor is close-on-exec: child processes hold neither the lock nor
// the socket.
class SingleInstance final : public InstanceGuard {
 public:
  using Handler = std::function<void(const LaunchRequest&)>;

  enum class Outcome {
    Primary,     // this process owns the guard and listens for later launches
    HandedOver,  // a running launcher took our request: end with status 0
    Unguarded,   // the guard's files cannot be made (see detail): run without a guard
  };

  struct Acquired {
    Outcome outcome;
    std::unique_ptr<SingleInstance> guard;  // set for Primary only
    std::string detail;                     // why, for Unguarded
  };

  // Takes the guard or hands `request` to its owner, waiting as SingleInstanceOptions says.
  // `on_launch` runs on the guard's listener thread for each later launch.
  static Acquired acquire(const SingleInstanceOptions& options, const LaunchRequest& request,
                          Handler on_launch);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // Runs release().
  ~SingleInstance() override;

  // Stops listening, removes the socket and gives up the lock, so that a launcher started
  // after this call becomes the owner at once. Called before a restart or relaunch starts
  // the fresh instance; safe to call more than once.
  void release() override;

  // Takes the guard back after release(), listening again; false when another process has
  // taken it meanwhile.
  bool retake() override;

 private:
  SingleInstance(std::filesystem::path socket_path, UniqueFd lock, UniqueFd listener,
                 Handler on_launch);
  void listen_loop();

  std::filesystem::path socket_path_;
  UniqueFd lock_;
  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  Handler on_launch_;
  std::thread thread_;
  std::atomic<bool> released_{false};
};

// The folder for the guard: $XDG_RUNTIME_DIR when it is private to the user, otherwise
// "<home>/.cache/<name>", created with mode 0700 and checked to be ours. Never a folder under
// the shared temporary folder, where another user could take the name first.
Result<std::filesystem::path> private_runtime_folder(const std::string& name);

}  // namespace varnel::platform
