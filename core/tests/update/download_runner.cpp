// A second launcher process for the download tests: runs one download into a partial-archive
// folder and reports how it went, so a test can kill it half-way or let it meet a full disk.
//
//   download-runner URL SHA256 FOLDER [FILE_SIZE_LIMIT]
//
// Prints "received N" as the download advances, then "ok N" or "error TEXT". With
// FILE_SIZE_LIMIT, files it writes may not grow past that many bytes (the disk is "full").
#include <sys/resource.h>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "update/download.hpp"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  if (argc > 4) {
    // Writing past the limit then fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::strtoull(argv[4], nullptr, 10);
    const rlimit size{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return 2;
  }
  varnel::DownloadOptions options;
  options.partial_folder = argv[3];
  options.attempts = 1;
  options.progress = [](std::uint64_t received, std::optional<std::uint64_t>) {
    std::cout << "received " << received << std::endl;
  };
  auto archive = varnel::download_release(argv[1], argv[2], options);
  if (archive) {
    std::cout << "ok " << archive.value().bytes.size() << std::endl;
  } else {
    std::cout << "error " << archive.error() << std::endl;
  }
  return 0;
}
