#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace varnel {

// The folder an archive is unpacked into, written only beneath itself: every name is walked
// from the folder one part at a time without following a link, files and links are made new
// (an entry of the same name before them is replaced, a folder never), and every link must
// resolve inside the folder, when it is made and again once the whole tree is there. Modes
// are the given ones without set-id and sticky bits; folders get theirs at the end, so a
// read-only folder can still be filled. Failure texts are the cause with the entry's name.
class StagingTree {
 public:
  // A name's parts, without empty and "." parts; never "..".
  using Name = std::vector<std::string>;

  static Result<StagingTree> open(const std::filesystem::path& folder);

  Status make_folder(const Name& name, unsigned mode, std::optional<timespec> mtime);
  // A new, empty file only this user can read until finish_file gives it its mode.
  Result<platform::UniqueFd> create_file(const Name& name);
  Status finish_file(const Name& name, int fd, unsigned mode, std::optional<timespec> mtime);
  Status make_link(const Name& name, const std::string& target);
  // Checks every link against the finished tree, then gives the folders their modes.
  Status finish();

 private:
  struct Folder {
    Name name;
    unsigned mode = 0;
    std::optional<timespec> mtime;
  };

  explicit StagingTree(platform::UniqueFd root) : root_(std::move(root)) {}
  // The folder holding `name`'s last part, made where missing.
  Result<platform::UniqueFd> open_parent(const Name& name);
  Result<platform::UniqueFd> open_folder(const Name& parts, bool make_missing);
  // Removes what is in the way of a new file or link: anything but a folder.
  Status make_room(int parent, const Name& name);
  Status check_link(const Name& name, std::string_view target);

  platform::UniqueFd root_;
  std::vector<Folder> folders_;
  std::vector<Name> links_;
};

// The parts of `name` as StagingTree takes them: none for an absolute name or one with a
// ".." part.
std::optional<StagingTree::Name> relative_name(std::string_view name);

// A name as an error text shows it: control bytes as '?', at most 200 bytes.
std::string shown_name(std::string_view name);
std::string shown_name(const StagingTree::Name& name);

// Removes `folder` with all it holds; folders that a tree's modes left without write
// permission are opened up first. Failures are ignored.
void remove_tree(const std::filesystem::path& folder);

}  // namespace varnel
