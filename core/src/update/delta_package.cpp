/*
 * Reads, checks and writes the front of a delta: a 16-byte start (mark and index length), then a
 * JSON index, with the payload behind it. read_delta_layout() finds where the parts lie; the
 * payload size it yields is what parse_delta_index() needs to hold every blob within bounds. The
 * parser builds the whole index in memory and stops at the first bad record, returning the cause
 * and no partial result. Small helpers each check one value, and file_record() joins them for a
 * file. delta_head() writes the same front that read_delta_layout() reads.
 */
#include "update/delta_package.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"

namespace varnel {
namespace {

using nlohmann::json;

// The index is a flat list of records; anything deeper is not an index.
constexpr std::size_t kIndexDepth = 5;
constexpr std::size_t kLongestPath = 4096;

// Only lower-case hex is accepted, so a digest has one spelling.
bool is_digest(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::string> text_member(const json& record, const char* name) {
  const auto found = record.find(name);
  if (found == record.end() || !found->is_string()) {
    return fail(std::string("member `") + name + "` is missing or not text");
  }
  return found->get<std::string>();
}

Result<std::uint64_t> count_member(const json& record, const char* name) {
  const auto found = record.find(name);
  // 5 passes; -5 and 5.0 do not, as the parser stores them as signed and floating-point numbers.
  if (found == record.end() || !found->is_number_unsigned()) {
    return fail(std::string("member `") + name + "` is missing or not a whole number");
  }
  return found->get<std::uint64_t>();
}

Result<std::uint32_t> mode_member(const json& record) {
  auto mode = count_member(record, "mode");
  if (!mode) return fail(mode.error());
  // JSON has no octal numbers, so 0755 is written as 493 in the index; the highest value let
  // through is 4095, all permission bits with set-id and sticky.
  if (mode.value() > 07777) return fail("mode out of range");
  return static_cast<std::uint32_t>(mode.value());
}

Result<std::string> path_member(const json& record, const char* name) {
  auto path = text_member(record, name);
  if (!path) return path;
  if (!is_plain_relative_path(path.value()))
    return fail("path not inside the bundle: " + path.value());
  return path;
}

Result<DeltaBlob> blob_member(const json& value, std::uint64_t payload_size) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned() ||
      !value[1].is_number_unsigned()) {
    return fail("a blob is not [offset, length]");
  }
  const DeltaBlob blob{value[0].get<std::uint64_t>(), value[1].get<std::uint64_t>()};
  // The offset is tested first so that the subtraction cannot wrap, and offset + length is never
  // formed, as it could. With a payload of 100, [90, 10] passes and [90, 11] is refused.
  if (blob.length == 0 || blob.offset > payload_size || blob.length > payload_size - blob.offset) {
    return fail("a blob lies outside the payload");
  }
  return blob;
}

Result<DeltaFile> file_record(const json& record, std::uint64_t payload_size) {
  if (!record.is_object()) return fail("a file is not an object");
  DeltaFile file;
  auto path = path_member(record, "path");
  if (!path) return fail(path.error());
  file.path = std::move(path.value());
  auto mode = mode_member(record);
  if (!mode) return fail(mode.error());
  file.mode = mode.value();
  auto size = count_member(record, "size");
  if (!size) return fail(size.error());
  file.size = size.value();
  // A missing digest becomes a JSON null here and fails the same test, so the lookup below finds
  // the member.
  if (!is_digest(record.value("sha256", json())))
    return fail("a file's sha256 is not 64 hex digits");
  file.sha256 = record["sha256"].get<std::string>();

  const int sources = static_cast<int>(record.contains("whole")) +
                      static_cast<int>(record.contains("patch")) +
                      static_cast<int>(record.contains("copy"));
  if (sources != 1) return fail("a file needs exactly one of whole, patch and copy: " + file.path);
  if (record.contains("whole")) {
    auto blob = blob_member(record["whole"], payload_size);
    if (!blob) return fail(blob.error());
    file.source = DeltaSource::Whole;
    file.blob = blob.value();
    return file;
  }
  const bool patch = record.contains("patch");
  // Patch and copy both start from a file named by path and digest; only a patch needs a blob of
  // the payload besides.
  const json& source = patch ? record["patch"] : record["copy"];
  if (!source.is_object()) return fail("a file's source is not an object");
  auto from = path_member(source, "from");
  if (!from) return fail(from.error());
  if (!is_digest(source.value("sha256", json())))
    return fail("a source's sha256 is not 64 hex digits");
  file.from = std::move(from.value());
  file.from_sha256 = source["sha256"].get<std::string>();
  if (patch) {
    auto blob = blob_member(source.value("blob", json()), payload_size);
    if (!blob) return fail(blob.error());
    file.source = DeltaSource::Patch;
    file.blob = blob.value();
  } else {
    file.source = DeltaSource::Copy;
  }
  return file;
}

// Null means the member is absent, which the caller judges: `files` must be there, the other lists
// may be left out. The pointer reaches into `index` and is good only as long as that lives.
const json* array_member(const json& index, const char* name) {
  const auto found = index.find(name);
  if (found == index.end()) return nullptr;
  return &*found;
}

}  // namespace

bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.size() > kLongestPath || path.front() == '/') return false;
  // System calls end a path at the first NUL, so a longer text would be checked than the one used.
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // `<=` gives a trailing slash its empty last part: for `a/` the second round starts at 2, the
  // size, and refuses it.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool link_stays_inside(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) {
    return false;
  }
  // Depth of the folder holding the link, then walk the target's components.
  long depth = 0;
  // Each slash in the link's own path is one folder above it: `Contents/lib/x` starts at 2, so
  // `../../y` stays inside and `../../../y` drops to -1.
  for (const char c : link_path) depth += c == '/' ? 1 : 0;
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

Result<DeltaLayout> read_delta_layout(std::span<const unsigned char> head,
                                      std::uint64_t total_size) {
  constexpr std::size_t kFixed = 16;
  if (head.size() < kFixed || total_size < kFixed) return fail("too short for a delta");
  if (std::string_view(reinterpret_cast<const char*>(head.data()), kDeltaMark.size()) !=
      kDeltaMark) {
    return fail("not a delta of a known format");
  }
  std::uint64_t length = 0;
  // The lowest byte is stored first, so this runs from the highest down: 2C 01 and six zero bytes
  // give 1 * 256 + 44 = 300.
  for (int i = 7; i >= 0; --i) length = (length << 8) | head[8 + static_cast<std::size_t>(i)];
  // Bounds the length before it is added to anything. With 1000 bytes in all and an index of 300,
  // the payload starts at 316 and has 684.
  if (length > total_size - kFixed) return fail("the index runs past the end");
  DeltaLayout layout;
  layout.index_offset = kFixed;
  layout.index_length = length;
  layout.payload_offset = kFixed + length;
  layout.payload_size = total_size - layout.payload_offset;
  return layout;
}

// The payload must follow directly, with nothing between, because the reader works out its start
// from the index length.
std::string delta_head(std::string_view index_json) {
  std::string head(kDeltaMark);
  std::uint64_t length = index_json.size();
  for (int i = 0; i < 8; ++i) {
    head.push_back(static_cast<char>(length & 0xff));
    length >>= 8;
  }
  head.append(index_json);
  return head;
}

Result<DeltaIndex> parse_delta_index(std::string_view text, std::uint64_t payload_size) {
  if (starts_with_byte_order_mark(text) || !json_nesting_within(text, kIndexDepth)) {
    return fail("the index is not a delta index");
  }
  // The last argument turns off exceptions; bad text comes back as a discarded value.
  const json index = json::parse(text, nullptr, false);
  if (index.is_discarded() || !index.is_object()) return fail("the index is not JSON");
  if (index.value("format", json()) != json(kDeltaFormat)) return fail("unknown delta format");

  DeltaIndex out;
  auto from = text_member(index, "from");
  auto to = text_member(index, "to");
  if (!from || !to) return fail("the index names no versions");
  out.from_version = std::move(from.value());
  out.to_version = std::move(to.value());

  // Holds folders, files and links together, so one path cannot be listed as two things; the order
  // of the set serves the link check at the end.
  std::set<std::string, std::less<>> listed;
  const auto list_once = [&](const std::string& path) { return listed.insert(path).second; };

  if (const json* folders = array_member(index, "folders")) {
    if (!folders->is_array()) return fail("`folders` is not a list");
    for (const auto& record : *folders) {
      if (!record.is_object()) return fail("a folder is not an object");
      auto path = path_member(record, "path");
      if (!path) return fail(path.error());
      auto mode = mode_member(record);
      if (!mode) return fail(mode.error());
      if (!list_once(path.value())) return fail("listed twice: " + path.value());
      out.folders.push_back({std::move(path.value()), mode.value()});
    }
  }
  const json* files = array_member(index, "files");
  if (files == nullptr || !files->is_array()) return fail("`files` is not a list");
  for (const auto& record : *files) {
    auto file = file_record(record, payload_size);
    if (!file) return fail(file.error());
    if (!list_once(file.value().path)) return fail("listed twice: " + file.value().path);
    out.files.push_back(std::move(file.value()));
  }
  if (const json* links = array_member(index, "links")) {
    if (!links->is_array()) return fail("`links` is not a list");
    for (const auto& record : *links) {
      if (!record.is_object()) return fail("a link is not an object");
      auto path = path_member(record, "path");
      if (!path) return fail(path.error());
      auto target = text_member(record, "target");
      if (!target) return fail(target.error());
      if (!link_stays_inside(path.value(), target.value())) {
        return fail("a link points outside the bundle: " + path.value());
      }
      if (!list_once(path.value())) return fail("listed twice: " + path.value());
      out.links.push_back({std::move(path.value()), std::move(target.value())});
    }
  }
  if (const json* removed = array_member(index, "removed")) {
    if (!removed->is_array()) return fail("`removed` is not a list");
    for (const auto& record : *removed) {
      if (!record.is_string() || !is_plain_relative_path(record.get_ref<const std::string&>())) {
        return fail("a removed path is not inside the bundle");
      }
      out.removed.push_back(record.get<std::string>());
    }
  }
  // Nothing may be written through a link: no listed path lies below one.
  for (const auto& link : out.links) {
    // With the slash, a link `lib` matches `lib/x` but not `library`. Paths with this prefix stand
    // together in the set, so the first one not before it settles the question.
    const std::string below = link.path + "/";
    const auto after = listed.lower_bound(below);
    if (after != listed.end() && after->starts_with(below)) {
      return fail("a path lies below a link: " + *after);
    }
  }
  return out;
}

}  // namespace varnel
