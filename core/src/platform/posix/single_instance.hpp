#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace varnel::platform {

// What a second launch hands over to the running launcher.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
};

// Where the guard keeps its files and how long a launch waits for the running instance.
struct SingleInstanceOptions {
  std::filesystem::path folder;  // private to the user (mode 0700)
  std::string name;              // the bundle identifier
  // How long a launch keeps trying while another process holds the lock but does not answer
  // yet (it is still starting, or it is ending after a restart).
  std::chrono::milliseconds wait = std::chrono::milliseconds(5000);
};

// Lets one launcher run at a time. Ownership is decided by a lock on "<name>.lock", a file
// that is never removed; the owner listens on the Unix socket "<name>.sock" beside it for the
// hand-over of later launches. Only the lock holder ever creates or removes the socket, so a
// socket left behind by a crash is replaced without a race. Every descriptor is
// close-on-exec: child processes hold neither the lock nor the socket.
class SingleInstance {
 public:
  using Handler = std::function<void(const LaunchRequest&)>;

  enum class Outcome {
    Primary,     // this process owns the guard and listens for later launches
    HandedOver,  // a running launcher took our request: end with status 0
    Unguarded,   // the guard could not decide (no folder, no answer): run as the only one
  };

  struct Acquired {
    Outcome outcome;
    std::unique_ptr<SingleInstance> guard;  // set for Primary only
    std::string detail;                     // why, for Unguarded
  };

  // Takes the guard or hands `request` to its owner. `on_launch` runs on the guard's
  // listener thread for each later launch.
  static Acquired acquire(const SingleInstanceOptions& options, const LaunchRequest& request,
                          Handler on_launch);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // Runs release().
  ~SingleInstance();

  // Stops listening, removes the socket and gives up the lock, so that a launcher started
  // after this call becomes the owner at once. Called before a restart or relaunch starts
  // the fresh instance; safe to call more than once.
  void release();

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

// The folder for the guard: $XDG_RUNTIME_DIR when it is private to the user, otherwise a
// folder of ours under the temporary folder, created with mode 0700 and checked to be ours.
Result<std::filesystem::path> private_runtime_folder(const std::string& name);

// The guard of this process, so that code ending the process to start a replacement (a
// restart, an update's relaunch) can give it up first. Null when none is held.
void set_process_guard(SingleInstance* guard);
void release_process_guard();

}  // namespace varnel::platform
