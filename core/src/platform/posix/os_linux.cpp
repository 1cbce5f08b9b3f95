// The Linux forms of the calls declared in posix/os.hpp, platform/sockets.hpp and
// platform/files.hpp, and of current_executable(). The only file of the core that may use
// Linux-only calls; scripts/check-libcxx keeps it so.
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/posix/os.hpp"
#include "platform/process.hpp"
#include "platform/sockets.hpp"

namespace varnel::platform {
namespace os {

Result<PipeEnds> cloexec_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

LargeBlock map_large_block(LargeBlockPages pages) {
  // Twice the size, so an aligned block lies inside; the rest is given back.
  const std::size_t span = 2 * kLargeBlockSize;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return {};
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kLargeBlockSize - 1) & ~(kLargeBlockSize - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + span;
  if (end > aligned + kLargeBlockSize) {
    ::munmap(reinterpret_cast<void*>(aligned + kLargeBlockSize), end - aligned - kLargeBlockSize);
  }
  auto* block = reinterpret_cast<unsigned char*>(aligned);
  // The thread's own CPU time, so being preempted while faulting does not count.
  const auto cpu_now = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  };
  const long long began = cpu_now();
  if (pages == LargeBlockPages::Huge) {
    // Only advice: without transparent huge pages the write faults in one small page, and
    // the rest come as they are written.
    ::madvise(block, kLargeBlockSize, MADV_HUGEPAGE);
    *static_cast<volatile unsigned char*>(block) = 0;
  } else {
    // Kernels before 5.14 refuse this; the pages then come as they are written.
    (void)::madvise(block, kLargeBlockSize, MADV_POPULATE_WRITE);
  }
  return {.memory = block, .fault_nanoseconds = cpu_now() - began};
}

void unmap_large_block(void* block) {
  if (block != nullptr) ::munmap(block, kLargeBlockSize);
}

}  // namespace os

namespace {

// Runs `call` (bind or connect) with the address of `path`. A path too long for sun_path is
// named through the folder's descriptor instead, "/proc/self/fd/N/<name>", which the kernel
// resolves like the full path; the socket file still lives in that folder, with its
// permissions.
template <class Call>
int with_unix_address(const std::filesystem::path& path, Call call) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  UniqueFd folder;
  if (text.size() >= sizeof address.sun_path) {
    folder.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return -1;
    text = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + path.filename().string();
    if (text.size() >= sizeof address.sun_path) {
      errno = ENAMETOOLONG;
      return -1;
    }
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return call(reinterpret_cast<const sockaddr*>(&address), socklen_t{sizeof address});
}

}  // namespace

UniqueFd stream_socket(int family) {
  return UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

UniqueFd accept_nonblocking(int listener) {
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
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

int bind_unix(int fd, const std::filesystem::path& path) {
  return with_unix_address(
      path, [fd](const sockaddr* address, socklen_t size) { return ::bind(fd, address, size); });
}

int connect_unix(int fd, const std::filesystem::path& path) {
  return with_unix_address(
      path, [fd](const sockaddr* address, socklen_t size) { return ::connect(fd, address, size); });
}

int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  return errno;
}

Result<std::filesystem::path> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

}  // namespace varnel::platform
