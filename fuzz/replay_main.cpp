// Replays inputs through one fuzz target without libFuzzer: every file named, and every file
// in every folder named, in name order. Each input runs in a child process of its own, so a
// crash or a failed property is reported with the input's name and the rest still run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& given) {
  if (!std::filesystem::is_directory(given)) return {given};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(given)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// True when the target ran the input to its end.
bool replay(const std::string& bytes) {
  std::cout.flush();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> failed;
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& file : inputs_of(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      ++replayed;
      if (!in) {
        failed.push_back(file.filename().string());
        continue;
      }
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      if (!replay(bytes)) failed.push_back(file.filename().string());
    }
  }
  std::cout << "replayed " << replayed << " inputs, " << failed.size() << " failed\n";
  for (const auto& name : failed) std::cout << "FAILED " << name << "\n";
  return replayed > 0 && failed.empty() ? 0 : 1;
}
