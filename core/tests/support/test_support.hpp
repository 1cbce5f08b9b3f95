#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command.hpp"
#include "platform/shell.hpp"

namespace varnel::testing {

// Generous on purpose: tests wait for a condition, and a loaded two-core machine may be slow.
inline constexpr std::chrono::seconds kPatience{30};

// Polls `condition` until it holds or `limit` passes; returns whether it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = kPatience);

// A folder under the system's temporary folder, removed with its contents when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// An environment holding exactly `values`, for code that looks its variables up through a
// function (platform::Environment).
std::function<std::optional<std::string>(const char* name)> fixed_environment(
    std::map<std::string, std::string> values);

// The folder where the build puts every executable (the stand-in engine among them).
std::filesystem::path bin_dir();
std::filesystem::path stand_in_engine();

// A folder chooser whose user always cancels.
class NoFolderChooser : public platform::FolderChooser {
 public:
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
};

// A command registry that keeps what was registered, in order, and runs a body on the
// caller's thread.
class RecordedCommands : public CommandRegistry {
 public:
  struct Entry {
    std::string name;
    Mode mode;
    std::vector<ArgSpec> args;
    CommandBody body;
  };
  std::vector<Entry> entries;

  void add(std::string name, Mode mode, std::vector<ArgSpec> args, CommandBody body) override {
    entries.push_back({std::move(name), mode, std::move(args), std::move(body)});
  }
  // Runs the body of `name` (which must be registered) with `args`.
  CommandResult call(std::string_view name, const Args& args = {}) const {
    for (const auto& entry : entries) {
      if (entry.name == name) return entry.body(args);
    }
    return fail("not registered: " + std::string(name));
  }
};

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

// Records what the engine's output reader sends to the page and to the exit.
class RecordingShell : public platform::EventEmitter, public platform::AppExit {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void exit(int status) override;
  void finished();

  std::vector<RecordedEvent> events() const;
  std::vector<int> exits() const;
  bool wait_for_events(std::size_t count);
  bool wait_for_exit();
  bool wait_until_finished();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<int> exits_;
  bool finished_ = false;
};

}  // namespace varnel::testing
