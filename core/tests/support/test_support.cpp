/*
 * Gives tests their common tools: bounded waiting, temporary folders, file reading, a fixed
 * environment, paths to built programs and a shell that records calls. The shell's recording
 * methods change state under its mutex and notify; its waiting methods check that state under the
 * same mutex, so something recorded before the wait began still counts.
 */
#include "test_support.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnel::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is checked again after the last sleep, before the deadline is, so success just
  // past the limit still counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so the pattern must be a string of our own.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  auto file = path_ / name;
  // Folders inside `name` are not created; the parent must exist.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as empty text, not as an error.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::function<std::optional<std::string>(const char* name)> fixed_environment(
    std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    // A variable set to empty text is still found; only an absent one gives nullopt.
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

std::filesystem::path bin_dir() {
  const char* dir = std::getenv("VARNEL_BIN_DIR");
  if (dir == nullptr)
    throw std::runtime_error("VARNEL_BIN_DIR is not set; run the tests with ctest");
  return dir;
}

std::filesystem::path stand_in_engine() { return bin_dir() / "kestrove-desk"; }

void RecordingShell::emit(const std::string& event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({event, payload});
  // Waiters share one condition variable but wait for different things, so all are woken to check
  // their own.
  changed_.notify_all();
}

void RecordingShell::exit(int status) {
  std::lock_guard lock(mutex_);
  exits_.push_back(status);
  changed_.notify_all();
}

void RecordingShell::finished() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

std::vector<RecordedEvent> RecordingShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<int> RecordingShell::exits() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

bool RecordingShell::wait_for_events(std::size_t count) {
  std::unique_lock lock(mutex_);
  // More events than asked for also satisfy the wait; false means kPatience ran out.
  return changed_.wait_for(lock, kPatience, [&] { return events_.size() >= count; });
}

bool RecordingShell::wait_for_exit() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return !exits_.empty(); });
}

bool RecordingShell::wait_until_finished() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return finished_; });
}

}  // namespace varnel::testing
