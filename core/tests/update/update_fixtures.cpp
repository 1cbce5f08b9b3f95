/*
 * Builds the surroundings of an update out of real parts: an HTTP server on the loopback address,
 * signatures from the minisign command line tool, bundles on disk and child processes behind
 * pipes. Key generation and signing go through run(), whose false result they turn into an
 * exception. Piped children come in two shapes: run_with_input feeds one and collects it to its
 * end, while Helper keeps one running between calls and kills it in its destructor. Reads from
 * children wait in poll with a time limit, so a silent child does not block them for good.
 */
#include "update_fixtures.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/process.hpp"
#include "test_support.hpp"

namespace varnel::testing {

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer() {
  // stop() makes listen_after_bind return, so the join can finish; joining first would wait on a
  // server still running. Without a successful start() there is no thread to join.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // The socket listens from the bind on, so requests made now wait in its queue.
}

// Needs start() first, since port_ is 0 until the bind. No slash is put after the port, so `path`
// has to begin with one.
std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool run(const std::string& program, const std::vector<std::string>& args) {
  auto status = platform::run_and_wait(program, args, platform::ChildStdio::Null);
  return status && platform::exited_cleanly(status.value());
}

MinisignKeys MinisignKeys::generate(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  MinisignKeys keys{folder / "release.key", folder / "release.pub", {}};
  if (!run("minisign",
           {"-G", "-f", "-W", "-p", keys.public_file.string(), "-s", keys.secret_file.string()})) {
    throw std::runtime_error("minisign -G failed");
  }
  // The public key file opens with a comment line: the first getline drops it and the second keeps
  // the base64 key.
  std::istringstream lines(read_file(keys.public_file));
  std::string comment;
  std::getline(lines, comment);
  std::getline(lines, keys.public_key);
  return keys;
}

std::string MinisignKeys::sign(const std::filesystem::path& file, bool legacy,
                               const std::string& trusted_comment) const {
  const auto signature_file = file.string() + ".minisig";
  std::vector<std::string> args{"-S",           "-s",          secret_file.string(),
                                "-m",           file.string(), "-x",
                                signature_file, "-t",          trusted_comment};
  if (legacy) args.push_back("-l");
  if (!run("minisign", args)) throw std::runtime_error("minisign -S failed");
  return read_file(signature_file);
}

std::string base64(std::string_view bytes) {
  // The length macro counts the NUL that sodium_bin2base64 writes. Three bytes need 4 characters
  // and the NUL, so 5 are reserved and the resize below leaves 4.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string noise(std::size_t size, unsigned seed) {
  // The C++ standard fixes the sequence mt19937 draws from a seed, so a seed gives the same bytes
  // with any standard library.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string sha256_of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half goes first: byte 0xBA gives kHex[11] and kHex[10], the text "ba". A digest of
    // 32 bytes becomes 64 characters.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

namespace {

// Reads everything from `fd` until it closes or the deadline passes; false on the deadline.
bool read_until_closed(int fd, std::string& output,
                       std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is worked out afresh on each pass, so output that trickles in cannot push the
    // deadline back.
    if (left.count() <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the writing side has closed. A read error other than EINTR also lands here and
    // counts as closed.
    if (got <= 0) return true;
    output.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

Finished run_with_input(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::string& input) {
  auto child = platform::spawn_piped(program, args);
  if (!child) throw std::runtime_error("cannot start " + program.string() + ": " + child.error());
  auto& started = child.value();
  const char* data = input.data();
  std::size_t left = input.size();
  while (left > 0) {
    const ssize_t written = ::write(started.input.get(), data, left);
    if (written <= 0) break;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // Closing our end is what tells the program its input is over. One that reads to the end would
  // otherwise keep waiting until the deadline.
  started.input.reset();
  started.errors.reset();

  Finished finished;
  const bool closed = read_until_closed(started.output.get(), finished.output,
                                        std::chrono::steady_clock::now() + kPatience);
  // The kill has to come before waitpid, which has no time limit of its own and would block on a
  // program that is still running.
  if (!closed) ::kill(started.pid, SIGKILL);
  int status = 0;
  while (::waitpid(started.pid, &status, 0) == -1 && errno == EINTR) {
  }
  finished.status = closed ? status : -1;
  return finished;
}

Helper::Helper(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto child = platform::spawn_piped(program, args);
  if (!child) throw std::runtime_error("cannot start " + program.string() + ": " + child.error());
  pid_ = child.value().pid;
  // release() takes each descriptor out of its owner; otherwise it would be closed when `child`
  // goes out of scope. From here on the destructor closes them.
  output_ = child.value().output.release();
  input_ = child.value().input.release();
  errors_ = child.value().errors.release();
}

Helper::~Helper() {
  ::kill(pid_, SIGKILL);
  // A child that ended earlier stays a zombie until this wait, so its id cannot have passed to
  // another process when the kill is sent.
  int status = 0;
  while (::waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
  }
  for (int fd : {output_, input_, errors_}) ::close(fd);
}

std::string Helper::first_line() {
  std::string line;
  char c = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd watched{output_, POLLIN, 0};
    if (::poll(&watched, 1, 100) <= 0) continue;
    // Reads one byte at a time so nothing past the newline is taken from the pipe; next_line()
    // finds the following line intact.
    if (::read(output_, &c, 1) != 1) break;
    if (c == '\n') break;
    line += c;
  }
  return line;
}

std::string Helper::errors(std::chrono::milliseconds settle) {
  std::string text;
  char buffer[4096];
  pollfd watched{errors_, POLLIN, 0};
  // The settle time starts again after each piece, so steady output can make the call last longer
  // than `settle`. A closed pipe also wakes poll, and the read of 0 bytes then ends the loop.
  while (::poll(&watched, 1, static_cast<int>(settle.count())) > 0) {
    const ssize_t got = ::read(errors_, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Read with plain calls: a process that ends between the open and the read makes the read
// fail with ESRCH, which a stream iterator turns into an exception.
bool process_alive(pid_t pid) {
  const int stat = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (stat < 0) return false;
  char buffer[1024];
  const ssize_t got = ::read(stat, buffer, sizeof buffer);
  ::close(stat);
  if (got <= 0) return false;
  const std::string content(buffer, static_cast<std::size_t>(got));
  // The state letter stands two places after the bracket that closes the process name. The name
  // may hold brackets itself, so the last one counts: in "7 (a) b) Z 1" the search finds the one
  // after b, and the letter is Z.
  const auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z';
}

void lay_out_runner_bundle(const std::filesystem::path& bundle,
                           const std::filesystem::path& launcher, const std::string& version) {
  namespace fs = std::filesystem;
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Resources");
  // copy_file without options throws when the target exists, so `bundle` has to be a fresh folder.
  fs::copy_file(launcher, bundle / "Contents/MacOS/varnel-launcher");
  fs::copy_file(stand_in_engine(), bundle / "Contents/MacOS/kestrove-desk");
  std::ofstream(bundle / "Contents/Info.plist")
      << "<plist><dict><key>CFBundleShortVersionString</key>\n<string>" << version
      << "</string></dict></plist>\n";
  std::ofstream(bundle / "Contents/Resources/padding.bin", std::ios::binary)
      << noise(1'100'000, 11);
}

std::vector<nlohmann::json> command_replies(const std::string& output) {
  std::vector<nlohmann::json> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    // With exceptions off, a line that is not JSON gives a discarded value and is skipped.
    // contains() is false for JSON that is not an object, so such lines drop out too.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && parsed.contains("command")) lines.push_back(parsed);
  }
  return lines;
}

}  // namespace varnel::testing
