/*
 * Reads two bundle trees fully into memory and builds one string from them: a head made from a
 * JSON index, then a payload of zstd frames. Files are matched first by digest, so contents the
 * old tree already holds cost no payload. Other files are stored as the smaller of a patch against
 * the old file at the same path and a frame of their own. The index refers to frames by position
 * in the payload, so frames are appended while the file records are built. A failure at any step
 * returns an error and no partial delta.
 */
#include "delta_writer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include <zstd.h>
#include <nlohmann/json.hpp>

#include "base/sha256.hpp"
#include "update/delta_package.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace varnel {
namespace {

struct TreeFile {
  std::string bytes;
  std::string sha256;
  std::uint32_t mode = 0;
};

// Keys are paths relative to the root with forward slashes, which is what lets the two trees be
// compared. The maps are sorted, so the index order does not depend on the order the disk lists
// entries.
struct Tree {
  std::map<std::string, TreeFile> files;
  std::map<std::string, std::uint32_t> folders;
  std::map<std::string, std::string> links;
};

std::string digest_of(const std::string& bytes) {
  Sha256 sha;
  sha.update({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  return sha.hex_digest();
}

Result<Tree> read_tree(const fs::path& root) {
  Tree tree;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const std::string path = it->path().lexically_relative(root).generic_string();
    struct stat info {};
    // lstat describes a link itself, so a link to a folder is recorded as a link and not as a
    // folder.
    if (::lstat(it->path().c_str(), &info) != 0) return fail("cannot read " + it->path().string());
    const auto mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    if (S_ISLNK(info.st_mode)) {
      tree.links[path] = fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(info.st_mode)) {
      tree.folders[path] = mode;
    } else if (S_ISREG(info.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      TreeFile file{std::string(std::istreambuf_iterator<char>(in), {}), {}, mode};
      // A file that could not be opened leaves the stream failed without end-of-file, and must not
      // pass for an empty one.
      if (!in && !in.eof()) return fail("cannot read " + it->path().string());
      file.sha256 = digest_of(file.bytes);
      tree.files[path] = std::move(file);
    } else {
      return fail("neither a file, a folder nor a link: " + it->path().string());
    }
  }
  // The loop also ends on a listing error; without this check a partly read tree would count as
  // complete.
  if (error) return fail("cannot list " + root.string() + ": " + error.message());
  return tree;
}

// A window that spans the old file and the new one, so the patch can reach back into all of
// the old contents; the launcher decodes windows up to 2^31.
int window_log_for(std::size_t bytes) {
  // The result is the smallest power that covers the bytes, kept within 10 to 31: 1000 bytes give
  // 10, 3000 give 12.
  int log = 10;
  while (log < 31 && (std::size_t{1} << log) < bytes) ++log;
  return log;
}

// One zstd frame that declares its size, made against `prefix` when it is not empty.
Result<std::string> compress(const std::string& bytes, const std::string& prefix, int level) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!context) return fail("out of memory");
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 1);
  if (!prefix.empty()) {
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog,
                           window_log_for(prefix.size() + bytes.size()));
    // zstd keeps only a reference to the prefix, so it must stay alive and unchanged until the
    // compression below is done.
    ZSTD_CCtx_refPrefix(context.get(), prefix.data(), prefix.size());
  }
  // The bound covers the worst case, so one call always has room to finish the frame.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t made =
      ZSTD_compress2(context.get(), out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(made))
    return fail(std::string("compression failed: ") + ZSTD_getErrorName(made));
  out.resize(made);
  return out;
}

}  // namespace

Result<std::string> make_delta(const DeltaRequest& request) {
  auto old_tree = read_tree(request.old_bundle);
  if (!old_tree) return fail(old_tree.error());
  auto new_tree = read_tree(request.new_bundle);
  if (!new_tree) return fail(new_tree.error());
  const Tree& before = old_tree.value();
  const Tree& after = new_tree.value();

  std::map<std::string, std::string> old_path_by_digest;
  // When several old files share contents, emplace keeps the first path in sorted order.
  for (const auto& [path, file] : before.files) old_path_by_digest.emplace(file.sha256, path);

  std::string payload;
  const auto add_blob = [&payload](const std::string& blob) {
    // The range is taken before appending, so its offset is where the blob starts: blobs of 100
    // and 40 bytes give [0,100] and [100,40].
    json range = json::array({payload.size(), blob.size()});
    payload += blob;
    return range;
  };

  json index = {
      {"format", kDeltaFormat}, {"from", request.from_version}, {"to", request.to_version}};
  json folders = json::array();
  for (const auto& [path, mode] : after.folders)
    folders.push_back({{"path", path}, {"mode", mode}});
  json files = json::array();
  for (const auto& [path, file] : after.files) {
    json record = {
        {"path", path}, {"mode", file.mode}, {"size", file.bytes.size()}, {"sha256", file.sha256}};
    const auto same_place = before.files.find(path);
    const auto same_bytes = old_path_by_digest.find(file.sha256);
    // Only contents are compared; a file whose mode alone changed is still a copy, and the record
    // carries the new mode.
    if (same_place != before.files.end() && same_place->second.sha256 == file.sha256) {
      record["copy"] = {{"from", path}, {"sha256", file.sha256}};
    } else if (same_bytes != old_path_by_digest.end()) {
      record["copy"] = {{"from", same_bytes->second}, {"sha256", file.sha256}};
    } else {
      auto whole = compress(file.bytes, {}, request.level);
      if (!whole) return fail(whole.error());
      if (same_place != before.files.end() && !same_place->second.bytes.empty()) {
        auto patch = compress(file.bytes, same_place->second.bytes, request.level);
        if (!patch) return fail(patch.error());
        // On equal sizes the whole frame wins, as it needs no old file.
        if (patch.value().size() < whole.value().size()) {
          record["patch"] = {{"from", path},
                             {"sha256", same_place->second.sha256},
                             {"blob", add_blob(patch.value())}};
        }
      }
      if (!record.contains("patch")) record["whole"] = add_blob(whole.value());
    }
    files.push_back(std::move(record));
  }
  json links = json::array();
  for (const auto& [path, target] : after.links)
    links.push_back({{"path", path}, {"target", target}});
  json removed = json::array();
  for (const auto& [path, file] : before.files) {
    // A path that was a file and is now a link is listed here as well as among the links.
    if (!after.files.contains(path)) removed.push_back(path);
  }
  for (const auto& [path, target] : before.links) {
    if (!after.links.contains(path)) removed.push_back(path);
  }
  index["folders"] = std::move(folders);
  index["files"] = std::move(files);
  index["links"] = std::move(links);
  index["removed"] = std::move(removed);

  // The writer's own check: what it wrote must read back as a delta.
  const std::string index_text = index.dump();
  if (auto read_back = parse_delta_index(index_text, payload.size()); !read_back) {
    return fail("the trees cannot be carried by a delta: " + read_back.error());
  }
  return delta_head(index_text) + payload;
}

}  // namespace varnel
