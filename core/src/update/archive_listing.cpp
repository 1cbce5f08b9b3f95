/*
 * Checks a gzip-compressed tar by walking its headers in memory. check_archive_listing() inflates
 * the blocks through one 64 KiB buffer and feeds each piece to a TarWalker, which keeps its place
 * between calls, so a header may be split across pieces. Long names and pax records arrive as
 * entries of their own; the walker collects their text and applies it to the entry that follows.
 * It stops at the first refusal or at the end marker, and only a refusal leaves an error text.
 */
#include "update/archive_listing.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_texts.hpp"

namespace varnel {
namespace {

constexpr std::size_t kBlock = 512;

// A number field of a tar header: octal text, or base-256 when the first byte has its top
// bit set (sizes of 8 GiB and more).
std::optional<std::uint64_t> header_number(std::string_view field) {
  if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80) != 0) {
    std::uint64_t value = static_cast<unsigned char>(field[0]) & 0x7F;
    for (std::size_t i = 1; i < field.size(); ++i) {
      if (value > (UINT64_MAX >> 8)) return std::nullopt;
      value = (value << 8) | static_cast<unsigned char>(field[i]);
    }
    return value;
  }
  std::uint64_t value = 0;
  bool digits = false;
  for (char c : field) {
    // Leading spaces and NULs are skipped, and one after a digit ends the number: `0000644` and a
    // NUL give 6 * 64 + 4 * 8 + 4 = 420. A blank field gives 0.
    if (c == '\0' || c == ' ') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  return value;
}

// A field filled to its last byte has no NUL; find() then gives npos and the whole field is the
// text.
std::string_view c_text(std::string_view field) { return field.substr(0, field.find('\0')); }

// True when `path`, taken relative to the folder `base` inside the unpacking folder, stays
// inside that folder.
bool stays_inside(std::string_view base, std::string_view path) {
  if (path.starts_with('/')) return false;
  int depth = 0;
  const auto walk = [&depth](std::string_view text) {
    while (!text.empty()) {
      const auto slash = text.find('/');
      const std::string_view part = text.substr(0, slash);
      if (part == "..") {
        // Checked at each step, not at the end: `a/../../a/b` ends at depth 1 but passes through
        // -1 and is refused.
        if (--depth < 0) return false;
      } else if (!part.empty() && part != ".") {
        ++depth;
      }
      if (slash == std::string_view::npos) break;
      text.remove_prefix(slash + 1);
    }
    return true;
  };
  return walk(base) && walk(path);
}

// Trailing slashes go first, so `App/bin/` gives `App` and not `App/bin`; a name without a slash
// gives the empty text, the unpacking folder itself.
std::string_view folder_of(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The members of a pax extended header that matter here.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<std::string> link;
  std::optional<std::uint64_t> size;
};

// Each record is `length key=value` and a newline, and the length counts the whole record, itself
// included: `16 path=App/foo` is 2 + 1 + 12 + 1 bytes. A malformed record ends the reading, and
// what was read before it stands.
void read_pax(std::string_view records, PaxOverrides& into) {
  while (!records.empty()) {
    const auto space = records.find(' ');
    if (space == std::string_view::npos) return;
    std::size_t length = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9') return;
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length <= space + 1 || length > records.size()) return;
    std::string_view record = records.substr(space + 1, length - space - 1);
    if (record.ends_with('\n')) record.remove_suffix(1);
    const auto equals = record.find('=');
    if (equals != std::string_view::npos) {
      const auto key = record.substr(0, equals);
      const std::string value(record.substr(equals + 1));
      if (key == "path") into.path = value;
      if (key == "linkpath") into.link = value;
      if (key == "size") into.size = header_number(value);
    }
    records.remove_prefix(length);
  }
}

// Walks the decompressed tar stream block by block as it comes.
class TarWalker {
 public:
  explicit TarWalker(std::uint64_t cap) : cap_(cap) {}

  // False once the archive is refused (see error) or has ended.
  bool feed(std::string_view bytes) {
    while (!bytes.empty() && !done_) {
      // Data comes before headers: as long as skip_ is not 0 the bytes belong to the last entry,
      // and taking them for a header would lose the block alignment.
      if (skip_ > 0) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
        if (collect_) collected_.append(bytes.substr(0, take));
        skip_ -= take;
        bytes.remove_prefix(take);
        if (skip_ == 0 && collect_) finish_collected();
        continue;
      }
      const std::size_t take = std::min(kBlock - header_.size(), bytes.size());
      header_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (header_.size() == kBlock) {
        on_header();
        header_.clear();
      }
    }
    return !done_;
  }

  const std::string& error() const { return error_; }

 private:
  void refuse(std::string why) {
    error_ = std::move(why);
    done_ = true;
  }

  void on_header() {
    const std::string_view h(header_);
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == '\0'; })) {
      done_ = true;  // the end-of-archive marker
      return;
    }
    const auto size = header_number(h.substr(124, 12));
    if (!size) return refuse("tar 헤더를 읽을 수 없음");
    const char type = h[156];
    std::uint64_t data = pax_.size && type != 'x' && type != 'g' ? *pax_.size : *size;

    if (type == 'x' || type == 'L' || type == 'K') {
      // Metadata for the next entry: keep it (it is small in any archive we make).
      if (data > (1u << 20)) return refuse("tar 확장 헤더가 너무 큼");
      collect_ = type;
      collected_.clear();
      skip_ = padded(data);
      pending_data_ = data;
      // An entry without data never reaches the skipping branch of feed(), so it is finished here.
      if (skip_ == 0) finish_collected();
      return;
    }

    // A pax path wins over an 'L' name, and that over the header's own prefix and name fields,
    // which hold at most 155 and 100 bytes.
    std::string name = long_name_ ? *long_name_ : std::string();
    if (name.empty()) {
      const std::string_view prefix = c_text(h.substr(345, 155));
      name = std::string(prefix.empty() ? "" : std::string(prefix) + "/") +
             std::string(c_text(h.substr(0, 100)));
    }
    if (pax_.path) name = *pax_.path;
    std::string link = long_link_ ? *long_link_ : std::string(c_text(h.substr(157, 100)));
    if (pax_.link) link = *pax_.link;
    // These held for this entry alone; left in place they would rename the next one too.
    pax_ = {};
    long_name_.reset();
    long_link_.reset();

    if (!stays_inside({}, name)) return refuse(std::string(kUnpackLinkOutside) + ": " + name);
    // A symbolic link is resolved from the folder it lies in: `App/lib/x` may point to `../../y`
    // (depth 2, 1, 0, 1) but not to `../../../y`.
    if (type == '2' && !stays_inside(folder_of(name), link)) {
      return refuse(std::string(kUnpackLinkOutside) + ": " + name + " -> " + link);
    }
    // A hard link names another archive member, so its target counts from the unpacking folder.
    if (type == '1' && !stays_inside({}, link)) {
      return refuse(std::string(kUnpackLinkOutside) + ": " + name + " -> " + link);
    }
    if (type == '0' || type == '\0' || type == '7') {
      // Compares with what is left, since total_ + data could wrap: with a cap of 100 and 70 used,
      // 30 more pass and 31 are refused.
      if (data > cap_ - std::min(total_, cap_)) {
        return refuse(std::string(kUnpackTooLarge) + " (" + std::to_string(cap_) + " 바이트)");
      }
      total_ += data;
    }
    // Only regular files carry data that tar writes; the others carry none.
    const bool has_data = type != '1' && type != '2' && type != '3' && type != '4' && type != '5';
    skip_ = has_data ? padded(data) : 0;
  }

  void finish_collected() {
    // collected_ holds the padding as well; pending_data_ is the length without it.
    const std::string text = collected_.substr(0, static_cast<std::size_t>(pending_data_));
    if (collect_ == 'x') read_pax(text, pax_);
    if (collect_ == 'L') long_name_ = std::string(c_text(text));
    if (collect_ == 'K') long_link_ = std::string(c_text(text));
    collect_ = 0;
    collected_.clear();
  }

  // Data fills whole 512-byte blocks: 0 stays 0, 1 becomes 512 and 513 becomes 1024.
  static std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

  std::uint64_t cap_;
  std::uint64_t total_ = 0;
  std::string header_;
  std::uint64_t skip_ = 0;
  // The type letter of the metadata entry being collected, or 0 when passing bytes are dropped.
  char collect_ = 0;
  std::string collected_;
  std::uint64_t pending_data_ = 0;
  PaxOverrides pax_;
  std::optional<std::string> long_name_;
  std::optional<std::string> long_link_;
  // Set both by the end marker and by a refusal; error_ tells the two apart.
  bool done_ = false;
  std::string error_;
};

}  // namespace

Status check_archive_listing(const ArchiveBytes& archive, std::uint64_t unpacked_cap) {
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip wrapper.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("zlib unavailable");
  TarWalker walker(unpacked_cap);
  std::array<unsigned char, 64 * 1024> out{};
  int status = Z_OK;
  bool walking = true;
  for (const auto chunk : archive.chunks()) {
    stream.next_in = const_cast<unsigned char*>(chunk.data());
    stream.avail_in = static_cast<uInt>(chunk.size());
    while (walking && stream.avail_in > 0) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      status = inflate(&stream, Z_NO_FLUSH);
      const std::size_t produced = out.size() - stream.avail_out;
      walking = walker.feed({reinterpret_cast<const char*>(out.data()), produced});
      if (status == Z_STREAM_END && stream.avail_in > 0) {
        // Another gzip member follows, as tar reads them too.
        inflateReset(&stream);
      } else if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        walking = false;
      }
    }
    if (!walking) break;
  }
  inflateEnd(&stream);
  // A stream that zlib cannot read is left for tar to report in its own words.
  if (!walker.error().empty()) return fail(walker.error());
  return ok_status();
}

}  // namespace varnel
