#pragma once

#include <string>

#include "base/result.hpp"

namespace varnel::platform {

// The desktop's open facility: folders in the file manager, files in their application,
// addresses in the browser.
class Opener {
 public:
  // `program` is looked up on the search path when it has no slash.
  explicit Opener(std::string program) : program_(std::move(program)) {}
  virtual ~Opener() = default;

  // Opens `target` and waits for the opener to end; fails with the start error or with the
  // program and its exit status.
  virtual Status open_and_wait(const std::string& target);
  // Starts the opener on `target` and does not wait for it.
  virtual Status open_detached(const std::string& target);

  const std::string& program() const { return program_; }

 private:
  std::string program_;
};

// The platform's opener program: macOS's `open`, and `xdg-open` as its Linux counterpart.
std::string system_opener_program();

}  // namespace varnel::platform
