// How fast and how lean the launcher fetches and checks a release, against what the machine
// allows and against the command-line tools, all on one signed archive served over loopback.
//
//   update_verify_bench [SIZE_MB [RUNS]]   (defaults 200 and 3)
//
// Each figure is the median of RUNS runs:
//   raw transfer          curl -o /dev/null: what the host and the loopback can move
//   HTTP client alone     the launcher's HTTP client, its body bytes dropped as they come
//   launcher              download_release (streams, hashing SHA-256 and BLAKE2b-512 as bytes
//                         arrive) then verify_prehashed_signature
//   tools                 curl -o file && sha256sum -c && minisign -V
//   launcher CPU          the CPU time of this process over the launcher's runs, all threads
//   cores busy            that CPU time and the update host's, over the run's length times the
//                         machine's cores: near 100 % means the run was bound by the cores,
//                         not by waiting
//   last byte to verified from the body's completion (the download's final progress report)
//                         to the signature's verdict
//   SHA-256 / BLAKE2b-512 alone, over the downloaded bytes in memory
//   both hashes at once   the two on two threads side by side, over the same bytes
//   resume                one download that the host drops at 60 % and the launcher resumes
//                         with a Range request: body bytes fetched over the archive's size
// The floor is the slowest of raw transfer, SHA-256 alone and BLAKE2b-512 alone: nothing that
// receives and hashes every byte can be faster than any of them. On a machine with fewer cores
// than the three streams of work need, their CPU time (the transfer's at both ends, and the
// hashes') spread over all cores bounds it too: "bound of these cores". "Cores busy" tells
// whether a run was held by the cores.
//
// The archive is random bytes written by `head -c`, so this process never holds it before the
// download; the stand-in update host (a separate process) serves it with sendfile from the
// page cache. Peak memory is this process's high-water resident set (VmHWM).
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http_client.hpp"
#include "platform/process.hpp"
#include "update/download.hpp"
#include "update/signature.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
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

double timed_sh(const std::string& command, const std::string& what) {
  const auto start = Clock::now();
  must(sh(command), what);
  return seconds_between(start, Clock::now());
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The stand-in update host, serving `folder`, stopped when this goes.
class UpdateHost {
 public:
  explicit UpdateHost(const fs::path& folder) {
    auto child = varnel::platform::spawn_piped(STAND_IN_UPDATE_HOST,
                                               {"--dir", folder.string(), "--port", "0"});
    must(child.ok(), "starting the update host");
    child_ = std::move(child.value());
    std::string line;
    char c = 0;
    while (::read(child_.output.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    constexpr std::string_view kAnnounce = "listening on ";
    must(line.rfind(kAnnounce, 0) == 0, "reading the update host's address");
    base_ = line.substr(kAnnounce.size());
  }
  ~UpdateHost() {
    ::kill(child_.pid, SIGTERM);
    ::waitpid(child_.pid, nullptr, 0);
  }
  const std::string& base() const { return base_; }
  pid_t pid() const { return child_.pid; }

 private:
  varnel::platform::PipedChild child_;
  std::string base_;
};

// The CPU time so far of this process, all threads (RUSAGE_SELF), or of its children that
// were waited for (RUSAGE_CHILDREN).
double cpu_seconds(int whose) {
  rusage usage{};
  ::getrusage(whose, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
double own_cpu_seconds() { return cpu_seconds(RUSAGE_SELF); }
double children_cpu_seconds() { return cpu_seconds(RUSAGE_CHILDREN); }

// The CPU time of another process so far, in the kernel's ticks (fields 14 and 15 of its stat).
double cpu_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct LauncherRun {
  double total = 0;  // download + verification
  double tail = 0;   // last byte to verified
  double cpu = 0;    // this process's CPU time over the run
  double host_cpu = 0;
  varnel::DownloadedArchive archive;
};

LauncherRun run_launcher(const std::string& url, const std::string& digest,
                         const std::string& member, const std::string& public_key, pid_t host) {
  std::optional<Clock::time_point> body_complete;
  varnel::DownloadOptions options;
  options.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (!body_complete && total && received == *total) body_complete = Clock::now();
  };
  const double cpu_before = own_cpu_seconds();
  const double host_before = cpu_seconds_of(host);
  const auto start = Clock::now();
  auto downloaded = varnel::download_release(url, digest, options);
  if (!downloaded) std::cerr << downloaded.error() << "\n";
  must(downloaded.ok(), "download_release");
  auto verified =
      varnel::verify_prehashed_signature(downloaded.value().blake2b, member, public_key);
  const auto end = Clock::now();
  const double cpu = own_cpu_seconds() - cpu_before;
  const double host_cpu = cpu_seconds_of(host) - host_before;
  if (!verified) std::cerr << verified.error() << "\n";
  must(verified.ok(), "verify_prehashed_signature");
  must(body_complete.has_value(), "seeing the body complete");
  return {.total = seconds_between(start, end),
          .tail = seconds_between(*body_complete, end),
          .cpu = cpu,
          .host_cpu = host_cpu,
          .archive = std::move(downloaded.value())};
}

// The HTTP client on its own: every body byte received and dropped, as the download asks for
// it (its piece size), without storing or hashing.
double time_client(const std::string& url) {
  varnel::HttpClient client({.receive_buffer = 512 * 1024});
  std::uint64_t received = 0;
  const auto start = Clock::now();
  const auto outcome =
      client.transfer({.url = url}, [&](std::span<const unsigned char> bytes, auto) {
        received += bytes.size();
        return true;
      });
  const double seconds = seconds_between(start, Clock::now());
  must(outcome.ok() && received > 0, "the HTTP client alone");
  return seconds;
}

double time_sha256(const varnel::ArchiveBytes& bytes, const std::string& digest) {
  const auto start = Clock::now();
  const std::string actual = varnel::sha256_hex(bytes);
  const double seconds = seconds_between(start, Clock::now());
  must(actual == varnel::prepared_digest(digest), "SHA-256 alone");
  return seconds;
}

double time_blake2b(const varnel::ArchiveBytes& bytes, const std::array<unsigned char, 64>& hash) {
  const auto start = Clock::now();
  crypto_generichash_state state;
  std::array<unsigned char, 64> actual{};
  crypto_generichash_init(&state, nullptr, 0, actual.size());
  for (const auto chunk : bytes.chunks())
    crypto_generichash_update(&state, chunk.data(), chunk.size());
  crypto_generichash_final(&state, actual.data(), actual.size());
  const double seconds = seconds_between(start, Clock::now());
  must(actual == hash, "BLAKE2b-512 alone");
  return seconds;
}

// Both hashes at once on two threads, as the download runs them: what the machine's cores give
// two hashing threads side by side (cores that share a physical core give each less).
double time_both_hashes(const varnel::ArchiveBytes& bytes, const std::string& digest,
                        const std::array<unsigned char, 64>& hash) {
  const auto start = Clock::now();
  std::thread blake_thread([&] { time_blake2b(bytes, hash); });
  time_sha256(bytes, digest);
  blake_thread.join();
  return seconds_between(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  const long runs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3;
  must(megabytes > 0 && runs > 0, "reading SIZE_MB and RUNS");
  must(sodium_init() >= 0, "sodium_init");
  const double cores = static_cast<double>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  std::string folder_template = (fs::temp_directory_path() / "varnel-update-bench-XXXXXX").string();
  must(::mkdtemp(folder_template.data()) != nullptr, "mkdtemp");
  const fs::path dir = folder_template;
  const fs::path served = dir / "served";
  fs::create_directories(served);
  const fs::path archive = served / "VARNEL-bench.tar.gz";
  const fs::path fetched = dir / "fetched.tar.gz";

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
  std::string digest = slurp(dir / "sha");
  digest = digest.substr(0, digest.find('\n'));
  must(sh("base64 -w0 " + quoted(fs::path(archive.string() + ".minisig")) + " > " +
          quoted(dir / "sig.b64")),
       "base64");
  const std::string member = slurp(dir / "sig.b64");
  // The tools' pipeline checks the fetched file against the same digest and signature.
  std::ofstream(dir / "fetched.sha256") << digest << "  " << fetched.string() << "\n";
  fs::copy_file(archive.string() + ".minisig", fetched.string() + ".minisig");

  // Warm the page cache once so every reader takes the file from memory.
  must(sh("cat " + quoted(archive) + " > /dev/null"), "warming the cache");

  std::vector<double> raw, client, launcher, tail, tools, sha, blake, both, cpu, busy, raw_cpu;
  long rss_before = 0;
  double resume_ratio = 0;
  {
    UpdateHost host(served);
    const std::string url = host.base() + "/launcher/" + archive.filename().string();
    const std::string raw_command = "curl -sSf -o /dev/null '" + url + "'";
    const std::string tools_command = "curl -sSf -o " + quoted(fetched) + " '" + url +
                                      "' && sha256sum -c --quiet " +
                                      quoted(dir / "fetched.sha256") + " && minisign -V -q -P " +
                                      public_key + " -m " + quoted(fetched);
    rss_before = status_kib("VmHWM:");
    std::optional<LauncherRun> last;
    for (long run = 0; run < runs; ++run) {
      const double curl_before = children_cpu_seconds();
      const double host_before = cpu_seconds_of(host.pid());
      raw.push_back(timed_sh(raw_command, "curl -o /dev/null"));
      raw_cpu.push_back(children_cpu_seconds() - curl_before + cpu_seconds_of(host.pid()) -
                        host_before);
      client.push_back(time_client(url));
      last.reset();  // one archive held at a time, as in the launcher
      last = run_launcher(url, digest, member, public_key, host.pid());
      launcher.push_back(last->total);
      cpu.push_back(last->cpu);
      busy.push_back((last->cpu + last->host_cpu) / (last->total * cores));
      tail.push_back(last->tail);
      tools.push_back(timed_sh(tools_command, "curl, sha256sum -c and minisign -V"));
      fs::remove(fetched);
    }
    for (long run = 0; run < runs; ++run) {
      sha.push_back(time_sha256(last->archive.bytes, digest));
      blake.push_back(time_blake2b(last->archive.bytes, last->archive.blake2b));
      both.push_back(time_both_hashes(last->archive.bytes, digest, last->archive.blake2b));
    }
    last.reset();
    // The stand-in host drops the first request for this address at 60 %.
    varnel::DownloadOptions resuming;
    resuming.first_retry_pause = std::chrono::milliseconds(10);
    auto resumed = varnel::download_release(url + "?drop=60", digest, resuming);
    if (!resumed) std::cerr << resumed.error() << "\n";
    must(resumed.ok(), "the resumed download");
    resume_ratio = static_cast<double>(resumed.value().fetched) /
                   static_cast<double>(resumed.value().bytes.size());
  }
  const long peak_kib = status_kib("VmHWM:");
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  const double archive_mib = static_cast<double>(megabytes);
  const double raw_s = median(raw), ours = median(launcher), tools_s = median(tools);
  const double sha_s = median(sha), blake_s = median(blake);
  const double floor = std::max({raw_s, sha_s, blake_s});
  // The least CPU time any receiver that hashes twice needs (the transfer's, both ends, and
  // each hash's), spread over every core at once.
  const double cores_bound = std::max(floor, (median(raw_cpu) + sha_s + blake_s) / cores);
  const auto line = [&](const char* name, double seconds) {
    std::printf("%-34s %8.3f s  %7.0f MiB/s\n", name, seconds, archive_mib / seconds);
  };
  std::printf("archive                            %8.0f MiB, median of %ld runs\n", archive_mib,
              runs);
  line("raw transfer (curl -o /dev/null)", raw_s);
  line("HTTP client alone (bytes dropped)", median(client));
  line("launcher download+verify", ours);
  line("tools (curl, sha256sum, minisign)", tools_s);
  line("SHA-256 alone (in memory)", sha_s);
  line("BLAKE2b-512 alone (in memory)", blake_s);
  line("both hashes at once (in memory)", median(both));
  std::printf("launcher CPU, all its threads       %8.3f s\n", median(cpu));
  std::printf("cores busy in the launcher's run   %8.0f %% of %.0f (launcher and host)\n",
              median(busy) * 100.0, cores);
  std::printf("last byte to verified              %8.3f ms\n", median(tail) * 1000.0);
  std::printf("peak resident memory               %8.1f MiB (%.1f MiB before the download)\n",
              static_cast<double>(peak_kib) / 1024.0, static_cast<double>(rss_before) / 1024.0);
  std::printf("peak over archive size             %8.2f\n",
              static_cast<double>(peak_kib) / 1024.0 / archive_mib);
  std::printf("floor (slowest of transfer, hashes) %7.3f s\n", floor);
  std::printf("ratio launcher / tools %.2f\n", ours / tools_s);
  std::printf("ratio launcher / floor %.2f\n", ours / floor);
  std::printf("bound of these cores (CPU of transfer and hashes / %.0f) %.3f s\n", cores,
              cores_bound);
  std::printf("ratio launcher / bound of these cores %.2f\n", ours / cores_bound);
  std::printf("resume: fetched / archive %.3f\n", resume_ratio);
  return 0;
}
