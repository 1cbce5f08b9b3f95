// How fast and how lean the launcher checks a release: download_verified (loopback download,
// size floor, SHA-256) plus verify_signature (minisign, pre-hashed) on one archive, against
// the command-line tools on the same file: `sha256sum` and `minisign -V`.
//
//   update_verify_bench [SIZE_MB]   (default 200)
//
// The archive is random bytes written by `head -c` so this process never holds it before the
// download; it is served by the stand-in update host, a separate process. Peak memory is this
// process's high-water resident set (VmHWM), which bounds what the download and checks held.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "update/download.hpp"
#include "update/signature.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::cerr << "update_verify_bench: " << what << " failed\n";
    std::exit(1);
  }
}

bool sh(const std::string& command) {
  auto status = varnel::platform::run_and_wait("/bin/sh", {"-c", command},
                                               varnel::platform::ChildStdio::Inherit);
  return status && varnel::platform::exited_cleanly(status.value());
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
  }
  return -1;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  std::string folder_template = (fs::temp_directory_path() / "varnel-update-bench-XXXXXX").string();
  must(::mkdtemp(folder_template.data()) != nullptr, "mkdtemp");
  const fs::path dir = folder_template;
  const fs::path served = dir / "served";
  fs::create_directories(served);
  const fs::path archive = served / "VARNEL-bench.tar.gz";

  must(sh("head -c " + std::to_string(megabytes) + "M /dev/urandom > " + quoted(archive)),
       "writing the archive");
  must(sh("minisign -G -f -W -p " + quoted(dir / "k.pub") + " -s " + quoted(dir / "k.key") +
          " >/dev/null"),
       "minisign -G");
  must(sh("minisign -S -s " + quoted(dir / "k.key") + " -m " + quoted(archive) + " >/dev/null"),
       "minisign -S");
  must(sh("sha256sum " + quoted(archive) + " | cut -d' ' -f1 > " + quoted(dir / "sha")),
       "sha256sum");
  std::istringstream pub(slurp(dir / "k.pub"));
  std::string comment, public_key;
  std::getline(pub, comment);
  std::getline(pub, public_key);
  const std::string digest = slurp(dir / "sha");
  must(sh("base64 -w0 " + quoted(fs::path(archive.string() + ".minisig")) + " > " +
          quoted(dir / "sig.b64")),
       "base64");
  const std::string member = slurp(dir / "sig.b64");

  // The host prints its address first; read it from a file to keep this program simple.
  const fs::path host_out = dir / "host.txt";
  must(sh("'" STAND_IN_UPDATE_HOST "' --dir " + quoted(served) + " --port 0 > " + quoted(host_out) +
          " 2>/dev/null & echo $! > " + quoted(dir / "host.pid")),
       "starting the update host");
  std::string listening;
  for (int i = 0; i < 3000 && listening.find('\n') == std::string::npos; ++i) {
    listening = slurp(host_out);
    if (listening.find('\n') == std::string::npos) usleep(2000);
  }
  const std::string base =
      listening.substr(std::string("listening on ").size(),
                       listening.find('\n') - std::string("listening on ").size());
  const std::string url = base + "/launcher/" + archive.filename().string();

  // Warm the page cache once so both sides read the file from memory.
  must(sh("cat " + quoted(archive) + " > /dev/null"), "warming the cache");

  const long rss_before = status_kib("VmHWM:");
  auto start = Clock::now();
  auto downloaded = varnel::download_verified(url, digest);
  if (!downloaded) std::cerr << downloaded.error() << "\n";
  must(downloaded.ok(), "download_verified");
  const double download_seconds = seconds_since(start);
  start = Clock::now();
  auto verified = varnel::verify_signature(downloaded.value(), member, public_key);
  if (!verified) std::cerr << verified.error() << "\n";
  must(verified.ok(), "verify_signature");
  const double verify_seconds = seconds_since(start);
  const long peak_kib = status_kib("VmHWM:");

  start = Clock::now();
  must(sh("sha256sum " + quoted(archive) + " > /dev/null"), "sha256sum");
  const double sha_seconds = seconds_since(start);
  start = Clock::now();
  must(sh("minisign -V -q -P " + public_key + " -m " + quoted(archive)), "minisign -V");
  const double minisign_seconds = seconds_since(start);

  sh("kill $(cat " + quoted(dir / "host.pid") + ")");
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  const double ours = download_seconds + verify_seconds;
  const double tools = sha_seconds + minisign_seconds;
  const double archive_mib = static_cast<double>(megabytes);
  std::printf("archive                          %8.0f MiB\n", archive_mib);
  std::printf("download_verified (loopback)     %8.3f s\n", download_seconds);
  std::printf("verify_signature                 %8.3f s\n", verify_seconds);
  std::printf("sha256sum                        %8.3f s\n", sha_seconds);
  std::printf("minisign -V                      %8.3f s\n", minisign_seconds);
  std::printf("ratio launcher / tools           %8.2f\n", ours / tools);
  std::printf("peak resident memory             %8.1f MiB (%.1f MiB before the download)\n",
              static_cast<double>(peak_kib) / 1024.0, static_cast<double>(rss_before) / 1024.0);
  std::printf("peak over archive size           %8.2f\n",
              static_cast<double>(peak_kib) / 1024.0 / archive_mib);
  return 0;
}
