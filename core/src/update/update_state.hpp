#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varnel {

// A release on trial after its installation, or, once committed, the release that keeps the
// previous bundle as the way back.
struct UpdateTrial {
  std::string version;           // the release installed
  std::string previous_version;  // the release it replaced
  std::string bundle;            // where the release is installed (<name>.app)
  std::string previous_bundle;   // where the replaced bundle is kept (<name>.app.old)
  std::string launcher_name;     // the launcher's file name in Contents/MacOS
  // Starts of the release during its trial; a second start means the first ended unhealthy.
  int starts = 0;
  // Unix time by which the release must have proved itself; a watcher gives up after it.
  std::int64_t deadline = 0;
  bool committed = false;
  // After the commit, while the release has run less than its probation time: its abnormal
  // ends, its running time in seconds, and the start time of a run that has not yet ended
  // cleanly (0: none).
  int abnormal_ends = 0;
  std::int64_t run_seconds = 0;
  std::int64_t open_run = 0;
  bool probation_over = false;
};

// What the previous launcher tells the page once it runs again after a return.
struct ReturnNotice {
  std::string from;  // the release taken back
  std::string to;    // the release running again
  bool by_hand = false;
};

// Everything the launcher keeps about its updates between runs.
struct UpdateState {
  std::optional<UpdateTrial> trial;
  // Releases taken back; the silent flow never installs them again.
  std::vector<std::string> taken_back;
  std::optional<ReturnNotice> notice;
  // Releases whose silent installation failed, with the Unix time of the last failure.
  std::map<std::string, std::int64_t, std::less<>> failed_installs;

  bool was_taken_back(std::string_view version) const;
};

// The file's JSON text and back. Reading fails with the reason for anything but a complete,
// well-typed file.
std::string serialize_update_state(const UpdateState& state);
Result<UpdateState> parse_update_state(std::string_view text);

// The state file and its lock, in the launcher's private state folder. Every change runs
// under the lock on a fresh reading and is written atomically.
class UpdateStateStore {
 public:
  explicit UpdateStateStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The store in the user's state folder; none (logged) when that folder cannot be made.
  static std::optional<UpdateStateStore> for_user();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / "update-state.json"; }

  // The state as the file holds it. A missing file is an empty state; an unreadable or
  // corrupt one is logged and counts as empty too (so: no trial).
  UpdateState load() const;

  // Runs `change` under the lock on a fresh reading and writes the state when it returns
  // true. Fails when the lock cannot be taken or the file cannot be written.
  Status change(const std::function<bool(UpdateState&)>& change) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace varnel
