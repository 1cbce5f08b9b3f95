// The Linux forms of the calls declared in os.hpp, and of current_executable(). The only file
// of the core that may use Linux-only calls; scripts/check-libcxx keeps it so.
#include "platform/posix/os.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "platform/process.hpp"

namespace varnel::platform {
namespace os {

Result<PipeEnds> cloexec_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

UniqueFd unix_stream_socket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

UniqueFd accept_nonblocking(int listener) {
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

void* map_large_block() {
  // Twice the size, so an aligned block lies inside; the rest is given back.
  const std::size_t span = 2 * kLargeBlockSize;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kLargeBlockSize - 1) & ~(kLargeBlockSize - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + span;
  if (end > aligned + kLargeBlockSize) {
    ::munmap(reinterpret_cast<void*>(aligned + kLargeBlockSize), end - aligned - kLargeBlockSize);
  }
  void* block = reinterpret_cast<void*>(aligned);
  // Only advice: without transparent huge pages the block still works with small pages.
  ::madvise(block, kLargeBlockSize, MADV_HUGEPAGE);
  return block;
}

void unmap_large_block(void* block) {
  if (block != nullptr) ::munmap(block, kLargeBlockSize);
}

ssize_t send_without_signal(int fd, const void* data, std::size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL);
}

std::optional<uid_t> peer_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

}  // namespace os

Result<std::filesystem::path> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

}  // namespace varnel::platform
