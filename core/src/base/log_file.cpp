#include "base/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

#include "base/os_error.hpp"

namespace varnel::log {
namespace {

namespace fs = std::filesystem;

const char* level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
  }
  return "INFO";
}

std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
  return std::string(text, length) + fraction;
}

// One entry is one line, whatever the text holds.
std::string one_line(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

fs::path numbered(const fs::path& file, int n) {
  return fs::path(file.string() + "." + std::to_string(n));
}

// Appends to the log file, moving it aside at the size cap. Several launcher processes may
// share the file (a second launch logs before handing over), so the file is reopened when
// another process has moved it aside.
class LogFile {
 public:
  explicit LogFile(FileSinkOptions options) : options_(std::move(options)) {}
  ~LogFile() { close_file(); }

  Status open() {
    fd_ = ::open(options_.location.file.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return fail(options_.location.file.string() + ": " + os_error_text(errno));
    // Diagnostics can name folders and accounts: only the user may read them.
    if (!options_.location.chosen_by_user) ::fchmod(fd_, 0600);
    return ok_status();
  }

  void write(Level level, std::string_view text) {
    const std::string line = utc_timestamp() + " " + level_name(level) + " [" +
                             std::to_string(::getpid()) + "] " + one_line(text) + "\n";
    std::lock_guard lock(mutex_);
    const bool moved = moved_by_another();
    if (moved || too_big_for(line.size())) {
      if (!moved) rotate();
      close_file();
      if (!open()) return;
    }
    if (fd_ < 0) return;
    const ssize_t written = ::write(fd_, line.data(), line.size());
    (void)written;  // a line that cannot be written is dropped
  }

 private:
  bool moved_by_another() const {
    struct stat ours {};
    struct stat named {};
    if (fd_ < 0) return true;
    if (::fstat(fd_, &ours) != 0) return true;
    if (::stat(options_.location.file.c_str(), &named) != 0) return true;
    return ours.st_ino != named.st_ino || ours.st_dev != named.st_dev;
  }

  bool too_big_for(std::size_t line_size) const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return false;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    return size > 0 && size + line_size > options_.max_bytes;
  }

  // launcher.log.(keep-1) is dropped, every other moves up one, launcher.log becomes .1.
  void rotate() {
    const fs::path& file = options_.location.file;
    std::error_code ignored;
    if (options_.keep <= 1) {
      fs::remove(file, ignored);
      return;
    }
    fs::remove(numbered(file, options_.keep - 1), ignored);
    for (int n = options_.keep - 2; n >= 1; --n) {
      fs::rename(numbered(file, n), numbered(file, n + 1), ignored);
    }
    fs::rename(file, numbered(file, 1), ignored);
  }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  FileSinkOptions options_;
  std::mutex mutex_;
  int fd_ = -1;
};

// Creates the launcher's own log folder, private; its parents are made as usual.
Status make_private_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(folder.string() + ": " + os_error_text(errno));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(folder.string() + ": not a folder");
  }
  if (info.st_uid == ::getuid() && (info.st_mode & 0077) != 0) ::chmod(folder.c_str(), 0700);
  return ok_status();
}

}  // namespace

std::optional<LogLocation> default_log_location(const Environment& environment) {
  if (auto chosen = environment("VARNEL_LOG_FILE"); chosen && !chosen->empty()) {
    return LogLocation{.file = *chosen, .chosen_by_user = true};
  }
  const auto home = environment("HOME");
#if defined(__APPLE__)
  if (!home || home->empty()) return std::nullopt;
  return LogLocation{.file = fs::path(*home) / "Library/Logs/VARNEL/launcher.log"};
#else
  // The XDG base directory rules ignore a relative path.
  if (auto state = environment("XDG_STATE_HOME"); state && fs::path(*state).is_absolute()) {
    return LogLocation{.file = fs::path(*state) / "varnel" / "launcher.log"};
  }
  if (!home || home->empty()) return std::nullopt;
  return LogLocation{.file = fs::path(*home) / ".local/state/varnel/launcher.log"};
#endif
}

Result<Sink> open_file_sink(const FileSinkOptions& options) {
  if (!options.location.chosen_by_user) {
    if (auto made = make_private_folder(options.location.file.parent_path()); !made) {
      return fail(made.error());
    }
  }
  auto file = std::make_shared<LogFile>(options);
  if (auto opened = file->open(); !opened) return fail(opened.error());
  return Sink([file](Level level, std::string_view line) { file->write(level, line); });
}

}  // namespace varnel::log
