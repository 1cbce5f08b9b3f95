#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "platform/instance_guard.hpp"
#include "platform/launch_request.hpp"
#include "platform/unique_fd.hpp"

namespace varnel::platform {

// Where the guard keeps its files and how a launch waits for the running instance.
struct SingleInstanceOptions {
  std::filesystem::path folder;  // private to the user (mode 0700)
  std::string name;              // the bundle identifier
  // A launch that finds the lock held keeps trying to hand over for as long as its holder
  // lives, and takes the guard as soon as the lock is free; it never runs beside the holder.
  // After each `wait` without an answer it asks `still_waiting` whether to wait on (true) or
  // to give up (false: Outcome::GaveUp). Without it the launch waits on.
  std::chrono::milliseconds wait = std::chrono::milliseconds(10000);
  std::function<bool()> still_waiting = nullptr;
};

// Lets one launcher run at a time. Ownership is decided by a lock on "<name>.lock", a plain
// file of our own that is never removed (anything else found at its path, a symbolic link,
// a folder or another user's file, is moved out of the way); the owner listens on the Unix
// socket "<name>.sock" beside it for the hand-over of later launches. Only the lock holder
// ever creates or removes the socket, so a socket left behind by a crash is replaced without
// a race. The socket is reached through its folder's descriptor when its path is too long
// for a socket address. The owner serves every connection at once, each with a 2 s
// deadline, so idle or slow connections cannot hold up a hand-over, and only from
// processes of the same user. Every descriptor is close-on-exec: child processes hold
// neither the lock nor the socket.
class SingleInstance final : public InstanceGuard {
 public:
  using Handler = std::function<void(const LaunchRequest&)>;

  enum class Outcome {
    Primary,     // this process owns the guard and listens for later launches
    HandedOver,  // a running launcher took our request: end with status 0
    GaveUp,      // still_waiting said to stop waiting for a launcher that does not answer
    Failed,      // the guard cannot be taken (see detail): the launch must not go on
  };

  struct Acquired {
    Outcome outcome;
    std::unique_ptr<SingleInstance> guard;  // set for Primary only
    std::string detail;                     // why, for Failed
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
