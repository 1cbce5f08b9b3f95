// delta-apply-timer OLD.app DELTA FROM TO [RUNS]
// Builds the new bundle from OLD.app and DELTA into a temporary folder RUNS times (default 5)
// and prints the median time, the new tree's size and the process's peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "update/apply_delta.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: delta-apply-timer OLD.app DELTA FROM TO [RUNS]\n");
    return 2;
  }
  // atoi returns 0 for text that is not a number, so the clamp makes such input, like zero or a
  // negative count, one run. The median below needs at least one entry.
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  const auto delta = varnel::ArchiveBytes::copy_of(bytes);
  const fs::path work = fs::temp_directory_path() / ("delta-apply-" + std::to_string(::getpid()));
  fs::create_directories(work);

  std::vector<double> seconds;
  std::uintmax_t tree_size = 0;
  for (int i = 0; i < runs; ++i) {
    const fs::path built = work / "VARNEL.app";
    // Clears the previous run's tree before the clock starts, so removal is not part of the
    // measured time.
    fs::remove_all(built);
    const auto start = std::chrono::steady_clock::now();
    auto applied = varnel::apply_delta(delta, {argv[1], argv[3], argv[4], built});
    // Taken before the result is checked, so neither error handling nor the size walk below is
    // timed.
    const auto took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!applied) {
      std::fprintf(stderr, "delta-apply-timer: %s\n", applied.error().c_str());
      fs::remove_all(work);
      return 1;
    }
    seconds.push_back(took);
    // Starts again each run, so the printed size is that of the last tree, not a sum over runs.
    tree_size = 0;
    for (const auto& entry : fs::recursive_directory_iterator(built)) {
      // is_regular_file follows symlinks, so without the second test a link to a file would count
      // its target's size again.
      if (entry.is_regular_file() && !entry.is_symlink()) tree_size += entry.file_size();
    }
  }
  fs::remove_all(work);
  // The median is read by position, which needs sorted times: 5 runs take index 2, the middle one,
  // and 4 runs also take index 2, the slower of the middle two.
  std::sort(seconds.begin(), seconds.end());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("apply_seconds %.4f\ntree_bytes %ju\ndelta_bytes %zu\npeak_rss_bytes %ld\n",
              seconds[seconds.size() / 2], tree_size, bytes.size(), usage.ru_maxrss * 1024L);
  return 0;
}
