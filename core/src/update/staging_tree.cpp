/*
 * Builds a folder tree from archive entries through descriptors that start at root_. The make and
 * create calls reach an entry's parent with open_folder, which also makes missing folders, and
 * then work on the last part of the name alone. make_folder and make_link note what they made in
 * folders_ and links_; finish follows the links again and then applies the folder modes and times.
 * It has to run after the last entry, since a folder may no longer be writable afterwards.
 * relative_name turns an archive's path into the parts these calls take, and remove_tree deletes a
 * tree whatever modes it was given.
 */
#include "update/staging_tree.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>

#include "base/os_error.hpp"
#include "update/update_texts.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Permission bits only: set-user-id, set-group-id and sticky bits are never written.
constexpr mode_t kPermissionBits = 0777;
// A link that needs more steps than this to follow is refused rather than followed further.
constexpr int kMaxLinkSteps = 4096;
// More links on one path than any system follows (Linux stops at 40, macOS at 32): a path
// that needs more never resolves, so it cannot lead outside either.
constexpr int kMaxLinkHops = 64;

// Joins the first `count` parts, which must not exceed parts.size(): {"a", "b", "c"} with 2 gives
// "a/b", and 0 gives an empty string.
std::string joined(const StagingTree::Name& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += parts[i];
  }
  return path;
}

std::string joined(const StagingTree::Name& parts) { return joined(parts, parts.size()); }

// Every part of a slash-separated path, ".." included, without empty and "." parts.
std::deque<std::string> path_parts(std::string_view path) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // "a//./b/../c/" yields "a", "b", "..", "c"; the ".." is kept because its meaning depends on
    // whether "b" is a link.
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::optional<std::string> read_link(int folder, const std::string& path) {
  std::string text(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(folder, path.c_str(), text.data(), text.size());
  // readlinkat cuts a long target off without an error, so a completely filled buffer counts as a
  // failure. A name that is missing or is not a link gives nullopt too.
  if (length < 0 || static_cast<std::size_t>(length) >= text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// TooLong also stands for a link whose target could not be read; check_link refuses it like
// Outside, with a different text.
enum class Resolved { Inside, Outside, TooLong };

// Follows `target` from the folder `from` through the tree beneath `root` as the system
// would, links included; parts that do not exist (yet) are taken by their names.
Resolved resolve(int root, StagingTree::Name at, std::string_view target) {
  if (target.starts_with('/')) return Resolved::Outside;
  std::deque<std::string> pending = path_parts(target);
  int steps = 0;
  int hops = 0;
  while (!pending.empty()) {
    if (++steps > kMaxLinkSteps) return Resolved::TooLong;
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      // Links in `at` have already been replaced by their targets, so dropping the last part gives
      // the real parent. From folder "a", "../b" ends at "b", while "../../b" meets an empty `at`
      // and is outside.
      if (at.empty()) return Resolved::Outside;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    const std::string path = joined(at);
    struct stat info {};
    if (::fstatat(root, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
      continue;
    }
    // A link that points to itself gets here on its 65th hop, long before the step limit.
    if (++hops > kMaxLinkHops) return Resolved::Inside;
    const auto text = read_link(root, path);
    if (!text) return Resolved::TooLong;
    if (text->starts_with('/')) return Resolved::Outside;
    // A link's target is relative to the folder holding the link, so the link's own name goes and
    // the target's parts are put before what is left. At "a/l" with target "../b" and "c" pending,
    // `at` becomes "a" and "..", "b", "c" are pending, which leads to "b/c".
    at.pop_back();
    auto more = path_parts(*text);
    pending.insert(pending.begin(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
  }
  return Resolved::Inside;
}

std::string write_failed(const StagingTree::Name& name, int error) {
  return std::string(kUnpackWriteFailed) + ": " + shown_name(name) + ": " + os_error_text(error);
}

Status set_times(int fd, const StagingTree::Name& name, std::optional<timespec> mtime) {
  if (!mtime) return ok_status();
  // The first entry is the access time, which UTIME_OMIT leaves as it is.
  const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
  if (::futimens(fd, times) != 0) return fail(write_failed(name, errno));
  return ok_status();
}

}  // namespace

// A ".." is refused even where it would stay inside, as in "a/../b". An empty name or "." gives an
// empty list rather than nullopt, so callers must handle that before using functions that need a
// last part.
std::optional<StagingTree::Name> relative_name(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  StagingTree::Name parts;
  for (auto& part : path_parts(name)) {
    if (part == "..") return std::nullopt;
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string shown_name(std::string_view name) {
  constexpr std::size_t kLongest = 200;
  std::string shown(name.substr(0, kLongest));
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable while a line break becomes
    // '?'.
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  if (name.size() > kLongest) shown += "...";
  return shown;
}

std::string shown_name(const StagingTree::Name& name) { return shown_name(joined(name)); }

Result<StagingTree> StagingTree::open(const fs::path& folder) {
  platform::UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return fail(write_failed({folder.string()}, errno));
  return StagingTree(std::move(root));
}

Result<platform::UniqueFd> StagingTree::open_folder(const Name& parts, bool make_missing) {
  // Opening "." gives the caller a descriptor of its own to close while root_ stays open. With no
  // parts, this is the result.
  platform::UniqueFd current(::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return fail(write_failed(parts, errno));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // O_NOFOLLOW guards only the last component of a path, so the parts are opened singly; a link
    // in the middle of a joined path would be followed.
    int fd = ::openat(current.get(), part, kFlags);
    if (fd < 0 && errno == ENOENT && make_missing) {
      // EEXIST means the folder appeared after the failed open; the second open decides whether it
      // is usable.
      if (::mkdirat(current.get(), part, 0755) != 0 && errno != EEXIST) {
        return fail(write_failed(parts, errno));
      }
      fd = ::openat(current.get(), part, kFlags);
    }
    if (fd < 0) {
      // Saved first because fstatat can overwrite errno. The entry's type is looked up so that a
      // link in the way gets its own error text.
      const int error = errno;
      struct stat info {};
      if (::fstatat(current.get(), part, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        return fail(std::string(kUnpackThroughLink) + ": " + shown_name(parts));
      }
      return fail(write_failed(parts, error));
    }
    current.reset(fd);
  }
  return current;
}

Result<platform::UniqueFd> StagingTree::open_parent(const Name& name) {
  // `name` must have at least one part; a single part yields the root folder itself.
  return open_folder(Name(name.begin(), name.end() - 1), true);
}

Status StagingTree::make_room(int parent, const Name& name) {
  struct stat info {};
  if (::fstatat(parent, name.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(write_failed(name, errno));
  }
  if (S_ISDIR(info.st_mode)) return fail(write_failed(name, EISDIR));
  // Without AT_REMOVEDIR this removes a link itself, not what it points to.
  if (::unlinkat(parent, name.back().c_str(), 0) != 0) return fail(write_failed(name, errno));
  return ok_status();
}

Status StagingTree::make_folder(const Name& name, unsigned mode, std::optional<timespec> mtime) {
  auto parent = open_parent(name);
  if (!parent) return fail(parent.error());
  const char* leaf = name.back().c_str();
  // The folder stays at 0700 until finish, so entries can still be added. An existing folder is
  // kept with its contents, and only its recorded mode and time are applied later.
  if (::mkdirat(parent.value().get(), leaf, 0700) != 0) {
    if (errno != EEXIST) return fail(write_failed(name, errno));
    struct stat info {};
    if (::fstatat(parent.value().get(), leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(write_failed(name, errno));
    }
    if (!S_ISDIR(info.st_mode)) {
      if (auto room = make_room(parent.value().get(), name); !room) return room;
      if (::mkdirat(parent.value().get(), leaf, 0700) != 0) return fail(write_failed(name, errno));
    }
  }
  // Parents made implicitly by open_folder are not listed here and keep the mode they were made
  // with.
  folders_.push_back({name, mode, mtime});
  return ok_status();
}

Result<platform::UniqueFd> StagingTree::create_file(const Name& name) {
  auto parent = open_parent(name);
  if (!parent) return fail(parent.error());
  // O_EXCL makes an existing name fail instead of being opened, so data never goes into an older
  // file or through a link; create_file then removes that entry and tries once more.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  platform::UniqueFd file(::openat(parent.value().get(), name.back().c_str(), kFlags, 0600));
  if (!file && errno == EEXIST) {
    if (auto room = make_room(parent.value().get(), name); !room) return fail(room.error());
    file.reset(::openat(parent.value().get(), name.back().c_str(), kFlags, 0600));
  }
  if (!file) return fail(write_failed(name, errno));
  return file;
}

Status StagingTree::finish_file(const Name& name, int fd, unsigned mode,
                                std::optional<timespec> mtime) {
  if (::fchmod(fd, static_cast<mode_t>(mode) & kPermissionBits) != 0) {
    return fail(write_failed(name, errno));
  }
  // Call this after the last write, because a later write would change the modification time
  // again.
  return set_times(fd, name, mtime);
}

Status StagingTree::check_link(const Name& name, std::string_view target) {
  switch (resolve(root_.get(), Name(name.begin(), name.end() - 1), target)) {
    case Resolved::Inside:
      return ok_status();
    case Resolved::Outside:
      return fail(std::string(kUnpackLinkOutside) + ": " + shown_name(name) + " -> " +
                  shown_name(target));
    case Resolved::TooLong:
      break;
  }
  return fail(std::string(kUnpackLinkUnresolvable) + ": " + shown_name(name) + " -> " +
              shown_name(target));
}

Status StagingTree::make_link(const Name& name, const std::string& target) {
  auto parent = open_parent(name);
  if (!parent) return fail(parent.error());
  // Checked before symlinkat, so a refused link is never created, though parent folders made above
  // remain.
  if (auto inside = check_link(name, target); !inside) return inside;
  const char* leaf = name.back().c_str();
  if (::symlinkat(target.c_str(), parent.value().get(), leaf) != 0) {
    if (errno != EEXIST) return fail(write_failed(name, errno));
    if (auto room = make_room(parent.value().get(), name); !room) return room;
    if (::symlinkat(target.c_str(), parent.value().get(), leaf) != 0) {
      return fail(write_failed(name, errno));
    }
  }
  links_.push_back(name);
  return ok_status();
}

Status StagingTree::finish() {
  // A link checked when it was made can lead elsewhere once later entries exist (a link
  // it goes through, made after it): each is followed again through the finished tree.
  for (const auto& name : links_) {
    const auto target = read_link(root_.get(), joined(name));
    if (!target) continue;  // replaced by a later entry
    if (auto inside = check_link(name, *target); !inside) return inside;
  }
  // Deepest first: a folder without search permission would keep its contents closed.
  std::stable_sort(folders_.begin(), folders_.end(),
                   [](const Folder& a, const Folder& b) { return a.name.size() > b.name.size(); });
  for (const auto& folder : folders_) {
    // Nothing is created at this stage: a listed folder that cannot be opened is an error.
    auto fd = open_folder(folder.name, false);
    if (!fd) return fail(fd.error());
    if (::fchmod(fd.value().get(), static_cast<mode_t>(folder.mode) & kPermissionBits) != 0) {
      return fail(write_failed(folder.name, errno));
    }
    // Folder times are set only now because adding entries to a folder updates its modification
    // time.
    if (auto timed = set_times(fd.value().get(), folder.name, folder.mtime); !timed) return timed;
  }
  return ok_status();
}

void remove_tree(const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code ignored;
  // Links are not followed: only folders inside the tree are opened up.
  ::chmod(folder.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // This runs before the iterator steps into the folder, so the new mode lets it be listed.
    // is_directory follows links, hence the separate is_symlink test.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(folder, ignored);
}

}  // namespace varnel
