#include "base/log_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

#include "base/os_error.hpp"
#include "base/private_folder.hpp"
#include "base/write_all.hpp"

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

std::string format_line(Level level, std::string_view text) {
  return utc_timestamp() + " " + level_name(level) + " [" + std::to_string(::getpid()) + "] " +
         one_line(text) + "\n";
}

std::string numbered(const std::string& name, int n) { return name + "." + std::to_string(n); }

// A lock on the log's folder for as long as it lives, so no line goes into a file while it is
// being moved along.
class FolderLock {
 public:
  explicit FolderLock(int folder) : folder_(folder) {
    while (::flock(folder_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() { (void)::flock(folder_, LOCK_UN); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int folder_;
};

// Appends to the log file, moving it aside at the size cap. Several launcher processes may
// share the file (a second launch logs before handing over): each line is written, and each
// rotation made, under the folder's exclusive lock, and a launcher whose file was
// moved aside by another opens the new one before writing. The file is only ever one of
// this user's, in a folder of this user's; when that cannot be had, lines go to standard
// error, and why is said there once.
class LogFile {
 public:
  explicit LogFile(FileSinkOptions options)
      : options_(std::move(options)), name_(options_.location.file.filename().string()) {}
  ~LogFile() {
    if (fd_ >= 0) ::close(fd_);
    if (folder_ >= 0) ::close(folder_);
  }

  Status open() {
    const auto folder = options_.location.file.parent_path();
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_ < 0) return fail(folder.string() + ": " + os_error_text(errno));
    struct stat info {};
    if (::fstat(folder_, &info) != 0) return fail(folder.string() + ": " + os_error_text(errno));
    if (info.st_uid != ::geteuid()) return fail(folder.string() + ": not this user's folder");
    return open_file();
  }

  void write(Level level, std::string_view text) {
    const std::string line = format_line(level, text);
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
      // Alone in the folder from the size check to the write, so no two launchers both find
      // room for one more line and together pass the cap.
      FolderLock folder(folder_);
      if (moved_by_another() || too_big_for(line.size())) {
        Status usable = moved_by_another() ? open_file() : ok_status();
        if (usable && too_big_for(line.size())) {
          rotate();
          usable = open_file();
        }
        if (!usable) give_up(usable.error());
      }
      if (fd_ >= 0) {
        (void)write_all(fd_, line);  // a line that cannot be written is dropped
        return;
      }
    }
    (void)write_all(STDERR_FILENO, line);
  }

 private:
  // Opens (or makes) the file in the folder: never through a link, and only a plain file of
  // this user's, which only the user may read.
  Status open_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::openat(folder_, name_.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) return fail(options_.location.file.string() + ": " + os_error_text(errno));
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      ::close(fd_);
      fd_ = -1;
      return fail(options_.location.file.string() + ": not a plain file of this user's");
    }
    // Diagnostics can name folders and accounts.
    if ((info.st_mode & 0777) != 0600) ::fchmod(fd_, 0600);
    return ok_status();
  }

  void give_up(const std::string& why) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    (void)write_all(STDERR_FILENO, "VARNEL: diagnostic log on standard error only: " + why + "\n");
  }

  bool moved_by_another() const {
    struct stat ours {};
    struct stat named {};
    if (::fstat(fd_, &ours) != 0) return true;
    if (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return true;
    return ours.st_ino != named.st_ino || ours.st_dev != named.st_dev;
  }

  bool too_big_for(std::size_t line_size) const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return false;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    return size > 0 && size + line_size > options_.max_bytes;
  }

  // launcher.log.(keep-1) is dropped, every other moves up one, launcher.log becomes .1.
  void rotate() {
    if (options_.keep <= 1) {
      ::unlinkat(folder_, name_.c_str(), 0);
      return;
    }
    ::unlinkat(folder_, numbered(name_, options_.keep - 1).c_str(), 0);
    for (int n = options_.keep - 2; n >= 1; --n) {
      ::renameat(folder_, numbered(name_, n).c_str(), folder_, numbered(name_, n + 1).c_str());
    }
    ::renameat(folder_, name_.c_str(), folder_, numbered(name_, 1).c_str());
  }

  FileSinkOptions options_;
  std::string name_;
  std::mutex mutex_;
  int folder_ = -1;
  int fd_ = -1;
};

}  // namespace

Sink standard_error_sink() {
  return [](Level level, std::string_view text) {
    (void)write_all(STDERR_FILENO, format_line(level, text));
  };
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
