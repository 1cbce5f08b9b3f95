#pragma once

namespace varnel::platform {

// What code that replaces the running launcher needs of the single-instance guard: giving it
// up right before the replacement starts, so the replacement becomes the owner although this
// process is still ending, and taking it back when the replacement could not be started.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // Safe to call more than once.
  virtual void release() = 0;
  // False when another process has taken the guard meanwhile.
  virtual bool retake() = 0;
};

}  // namespace varnel::platform
