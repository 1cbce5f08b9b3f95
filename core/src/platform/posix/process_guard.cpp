// The process's own guard, for code that ends the process to start a replacement.
#include <atomic>

#include "platform/posix/instance_parts.hpp"

namespace varnel::platform {
namespace {

std::atomic<SingleInstance*> process_guard{nullptr};
std::atomic<SingleInstance*> released_guard{nullptr};

}  // namespace

namespace instance {

void drop_process_guard(SingleInstance* guard) {
  process_guard.compare_exchange_strong(guard, nullptr);
}

void forget_released_guard(SingleInstance* guard) {
  released_guard.compare_exchange_strong(guard, nullptr);
}

}  // namespace instance

void set_process_guard(SingleInstance* guard) { process_guard.store(guard); }

void release_process_guard() {
  if (SingleInstance* guard = process_guard.exchange(nullptr)) {
    released_guard.store(guard);
    guard->release();
  }
}

void reacquire_process_guard() {
  SingleInstance* guard = released_guard.exchange(nullptr);
  if (guard != nullptr && guard->retake()) process_guard.store(guard);
}

}  // namespace varnel::platform
