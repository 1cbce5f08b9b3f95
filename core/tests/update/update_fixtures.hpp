#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace varnel::testing {

// An HTTP server on 127.0.0.1 with a free port, running on its own thread until dropped.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  httplib::Server& routes() { return server_; }
  // Starts serving; add the routes first.
  void start();
  std::string url(std::string_view path) const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A throwaway minisign key pair made by the real minisign tool, without a password.
struct MinisignKeys {
  std::filesystem::path secret_file;
  std::filesystem::path public_file;
  std::string public_key;  // the base64 line of the .pub file

  static MinisignKeys generate(const std::filesystem::path& folder);
  // The signature file text minisign writes for `file`; `legacy` uses its -l format.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "VARNEL test release") const;
};

std::string base64(std::string_view bytes);
// Bytes that do not compress, the same for the same seed.
std::string noise(std::size_t size, unsigned seed = 1);
std::string sha256_of(std::string_view bytes);

// Runs a program (on the search path when it has no slash) and waits; true on exit status 0.
bool run(const std::string& program, const std::vector<std::string>& args);

struct Finished {
  int status = -1;  // raw wait status; -1 when it was killed for taking too long
  std::string output;
};

// Runs `program` with `input` on its standard input and collects its standard output until
// it ends (killed after the test patience).
Finished run_with_input(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::string& input);

// A started helper process with its standard output piped to us; killed and reaped when dropped.
class Helper {
 public:
  Helper(const std::filesystem::path& program, const std::vector<std::string>& args);
  ~Helper();
  // The first line the helper prints (empty if it ends first).
  std::string first_line();
  // The next line the helper prints (empty if it ends first or the patience runs out).
  std::string next_line() { return first_line(); }
  // What the helper has written to its standard error since the last call, waiting up to
  // `settle` for more to come.
  std::string errors(std::chrono::milliseconds settle = std::chrono::milliseconds(200));
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  int errors_ = -1;
};

// A bundle for the self-update runs: `launcher` as its launcher, the stand-in engine, an
// Info.plist naming `version` and a megabyte of padding, so its archive is a real download.
void lay_out_runner_bundle(const std::filesystem::path& bundle,
                           const std::filesystem::path& launcher, const std::string& version);

// The command replies among a runner's output lines (JSON objects with a "command").
std::vector<nlohmann::json> command_replies(const std::string& output);

// True while a process with this id exists and has not ended (a zombie counts as ended).
bool process_alive(pid_t pid);

}  // namespace varnel::testing
