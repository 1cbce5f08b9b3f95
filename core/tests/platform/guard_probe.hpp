#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace varnel::testing {

// The name the single-instance tests guard, as the launcher's bundle identifier.
inline constexpr const char* kGuardName = "com.marrowfen.kestrovelauncher";

// One real process taking the guard (single_instance_probe), with its standard streams piped
// to the test.
class Probe {
 public:
  Probe(const std::filesystem::path& folder, const std::filesystem::path& report,
        std::vector<std::string> extra = {}, int wait_ms = 10000);
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe();

  pid_t pid() const { return child_.pid; }

  // The next line the probe prints, or "" when none comes in time.
  std::string line();

  void send(const std::string& command);

  // Closes its input (a primary then ends) and returns its exit status.
  int finish();

  void crash();

  bool running() const;

 private:
  int wait();

  platform::PipedChild child_;
  std::string buffer_;
  bool reaped_ = false;
};

// The permission bits of `path` itself (a link is not followed).
mode_t mode_of(const std::filesystem::path& path);

}  // namespace varnel::testing
