/*
 * Keeps one process-wide list of paths behind a mutex: owners add and drop entries, and the last
 * call empties the list and deletes what it held.
 */
#include "base/exit_cleanup.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

namespace varnel {
namespace {

std::mutex registry_mutex;
std::vector<std::filesystem::path>& registry() {
  // Not freed, so the list stays usable while static destructors run.
  static auto* paths = new std::vector<std::filesystem::path>();
  return *paths;
}

}  // namespace

void remove_at_exit(const std::filesystem::path& path) {
  std::lock_guard lock(registry_mutex);
  registry().push_back(path);
}

void forget_at_exit(const std::filesystem::path& path) {
  std::lock_guard lock(registry_mutex);
  auto& paths = registry();
  paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

void remove_registered_paths() {
  std::vector<std::filesystem::path> paths;
  {
    std::lock_guard lock(registry_mutex);
    // Swapped out under the lock, so the slow deletion runs without holding it.
    paths.swap(registry());
  }
  for (const auto& path : paths) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace varnel
