/*
 * Turns the manifest's JSON text into an UpdateManifest and picks from it the archive or delta to
 * install. parse_manifest reads the text twice: first strictly, with ManifestReader receiving the
 * JSON reader's events, then leniently in read_deltas, which runs only once the first pass has
 * accepted the text. TrackingIterator and ManifestReader share one pointer to the furthest
 * character read, from which error positions are worked out. platform_artifact and delta_from then
 * select from the finished manifest without parsing anything again.
 */
#include "update/manifest.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "update/update_texts.hpp"

namespace varnel {
namespace {

// A character iterator that publishes how far the JSON reader has read, so errors found
// while walking the document can name their position like the reader's own errors do.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    // The mark only moves forward, so a copy of the iterator that lags behind cannot pull it back.
    if (at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// The values double as indexes into ManifestReader::seen_, so Other has to stay last, just past
// that array's end.
enum class Member { Version, Url, Sha256, Signature, Mac, MacSha256, MacSignature, Other };

struct MemberName {
  std::string_view name;
  Member member;
};

constexpr std::array<MemberName, 7> kMembers{{{"version", Member::Version},
                                              {"url", Member::Url},
                                              {"sha256", Member::Sha256},
                                              {"signature", Member::Signature},
                                              {"mac", Member::Mac},
                                              {"macSha256", Member::MacSha256},
                                              {"macSignature", Member::MacSignature}}};

// The match is exact and case-sensitive. `macDeltas` is not in the table, so the strict pass
// treats it as Other and accepts it whatever its type.
Member member_named(std::string_view name) {
  for (const auto& entry : kMembers) {
    if (entry.name == name) return entry.member;
  }
  return Member::Other;
}

// Walks the document as it is read and fills the manifest, refusing the first member of the
// wrong type, a repeated member and a missing `version`.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  ManifestReader(std::string_view text, const char** furthest) : text_(text), furthest_(furthest) {}

  UpdateManifest manifest;
  std::string error;

  bool null() override { return value("null", nullptr); }
  bool boolean(bool) override { return value("boolean", nullptr); }
  bool number_integer(number_integer_t) override { return number(); }
  bool number_unsigned(number_unsigned_t) override { return number(); }
  bool number_float(number_float_t, const string_t&) override { return number(); }
  bool string(string_t& text) override { return value("text", &text); }
  bool binary(binary_t&) override { return value("binary data", nullptr); }

  bool start_object(std::size_t) override {
    // The root object is the one value allowed at depth 0. Any other object goes through
    // nested_value first.
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (!nested_value("object")) return false;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    // Only the root object's end brings the depth back to 0, because a root array is refused at
    // its start. `{}` therefore fails here, once it is certain that no `version` will follow.
    if (depth_ == 0 && !seen_[static_cast<std::size_t>(Member::Version)]) {
      return refuse(kManifestNoVersion);
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (!nested_value("array")) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Keys of deeper objects leave current_ alone. They can only sit below an Other member, since
    // nested_value refuses an object or array under a known one.
    if (depth_ != 1) return true;
    key_ = name;
    current_ = member_named(name);
    // This return must come before the indexing: seen_ has slots 0 to 6 and Other is 7. It also
    // means that repeated unknown members are accepted.
    if (current_ == Member::Other) return true;
    auto& seen = seen_[static_cast<std::size_t>(current_)];
    if (seen) return refuse(kManifestDuplicatePrefix + key_ + "`");
    seen = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // The reader's text starts with its own error code in brackets, which helps nobody.
    std::string text = ex.what();
    if (auto close = text.find("] ");
        !text.empty() && text.front() == '[' && close != std::string::npos) {
      // Two characters are dropped with the code: the closing bracket and the space after it.
      text.erase(0, close + 2);
    }
    error = text;
    return false;
  }

 private:
  // The reader knows a number has ended only by reading the character after it.
  bool number() {
    // Without this the position would be one too far. In `{"version": 5}` the reader has consumed
    // all 14 characters when it reports the 5, and taking one off gives column 13, where the 5
    // stands.
    lookahead_ = 1;
    const bool accepted = value("number", nullptr);
    lookahead_ = 0;
    return accepted;
  }

  // Checks the start of an array or inner object. It passes only inside an Other member or as that
  // member's value, and the caller then raises the depth.
  bool nested_value(const char* kind) {
    if (depth_ == 0)
      return refuse(std::string(kManifestWrongTypePrefix) + kind + ", expected a manifest object");
    if (depth_ == 1 && current_ != Member::Other) return wrong_type(kind);
    return true;
  }

  // Handles every scalar. `text` is set for strings alone; for the other types `kind` just names
  // the type in the error. Values below depth 1 or under an Other member are accepted and dropped.
  bool value(const char* kind, const std::string* text) {
    if (depth_ == 0)
      return refuse(std::string(kManifestWrongTypePrefix) + kind + ", expected a manifest object");
    if (depth_ != 1 || current_ == Member::Other) return true;
    // Null and the other non-text types all arrive with a null `text`, so the word passed by
    // null() is what tells them apart. The two literals must stay the same, or null members would
    // be refused.
    const bool is_null = text == nullptr && std::string_view(kind) == "null";
    if (current_ == Member::Version) {
      if (text == nullptr) return wrong_type(kind);
      manifest.version = *text;
      return true;
    }
    // A null passes this check and leaves `copy` empty, so the member ends up as if it were
    // absent. `version` was handled above and may not be null.
    if (text == nullptr && !is_null) return wrong_type(kind);
    std::optional<std::string> copy;
    if (text != nullptr) copy = *text;
    switch (current_) {
      case Member::Url:
        manifest.url = std::move(copy);
        break;
      case Member::Sha256:
        manifest.sha256 = std::move(copy);
        break;
      case Member::Signature:
        manifest.signature = std::move(copy);
        break;
      case Member::Mac:
        manifest.mac = std::move(copy);
        break;
      case Member::MacSha256:
        manifest.mac_sha256 = std::move(copy);
        break;
      case Member::MacSignature:
        manifest.mac_signature = std::move(copy);
        break;
      default:
        break;
    }
    return true;
  }

  bool wrong_type(const char* kind) {
    const char* expected = current_ == Member::Version ? "text" : "text or null";
    return refuse(std::string(kManifestWrongTypePrefix) + kind + ", expected " + expected +
                  " for member `" + key_ + "`");
  }

  // The false travels back through the event method and stops the JSON reader, so the first
  // problem found is the one reported.
  bool refuse(const std::string& problem) {
    error = problem + " at " + position();
    return false;
  }

  // Line and column of the last character read, both counted from 1.
  std::string position() const {
    const std::size_t read = static_cast<std::size_t>(*furthest_ - text_.data()) - lookahead_;
    const std::string_view before = text_.substr(0, read);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const auto line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? read : read - line_start - 1;
    return "line " + std::to_string(line) + ", column " +
           std::to_string(std::max<std::size_t>(column, 1));
  }

  std::string_view text_;
  const char** furthest_;
  // Number of objects and arrays currently open; the manifest's own members are at depth 1.
  int depth_ = 0;
  std::string key_;
  Member current_ = Member::Other;
  std::array<bool, 7> seen_{};
  std::size_t lookahead_ = 0;
};

// The delta list is read after the manifest was accepted, and leniently: launchers that know
// nothing of it ignore it, and one that does must never lose the full archive over it.
std::vector<DeltaArtifact> read_deltas(std::string_view text) {
  constexpr std::size_t kManifestDepth = 8;
  std::vector<DeltaArtifact> deltas;
  if (!json_nesting_within(text, kManifestDepth)) return deltas;
  // With exceptions turned off, a failed parse gives a discarded value, which the object check
  // below turns into an empty list.
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return deltas;
  const auto list = document.find("macDeltas");
  if (list == document.end() || !list->is_array()) return deltas;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    const auto text_of = [&entry](const char* name) -> const std::string* {
      const auto found = entry.find(name);
      return found != entry.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                        : nullptr;
    };
    // The pointers from text_of point into `document`, and push_back copies the texts before it
    // goes away.
    const auto size = entry.find("size");
    const std::string* from = text_of("from");
    const std::string* url = text_of("url");
    const std::string* sha256 = text_of("sha256");
    const std::string* signature = text_of("signature");
    // One unusable entry is skipped and the rest are kept. A size of -1, 1.5 or "12" is not an
    // unsigned number and drops its entry; 0 passes here and is refused later by verified_delta.
    if (!from || !url || !sha256 || !signature || size == entry.end() ||
        !size->is_number_unsigned()) {
      continue;
    }
    deltas.push_back({*from, *url, size->get<std::uint64_t>(), *sha256, *signature});
  }
  return deltas;
}

}  // namespace

Result<UpdateManifest> parse_manifest(std::string_view text) {
  // Checked first because the JSON reader itself would silently skip a byte order mark.
  if (starts_with_byte_order_mark(text))
    return fail(std::string(kManifestSyntaxPrefix) + "1, column 1");
  // The reader and both iterators keep the address of this local, so none of them may outlive the
  // call.
  const char* furthest = text.data();
  ManifestReader reader(text, &furthest);
  TrackingIterator first(text.data(), &furthest);
  TrackingIterator last(text.data() + text.size(), &furthest);
  const bool read = nlohmann::json::sax_parse(first, last, &reader);
  if (!read) return fail(reader.error.empty() ? kManifestUnreadable : reader.error);
  reader.manifest.mac_deltas = read_deltas(text);
  return std::move(reader.manifest);
}

std::optional<ReleaseArtifact> platform_artifact(const UpdateManifest& manifest) {
  // Only presence counts: an empty text is still a set member and passes.
  if (!manifest.mac || !manifest.mac_sha256 || !manifest.mac_signature) return std::nullopt;
  return ReleaseArtifact{*manifest.mac, *manifest.mac_sha256, *manifest.mac_signature};
}

std::optional<DeltaArtifact> delta_from(const UpdateManifest& manifest,
                                        std::string_view installed) {
  if (!platform_artifact(manifest)) return std::nullopt;
  for (const auto& delta : manifest.mac_deltas) {
    // Neither version being newer than the other means they are equal. For an installed 1.3.7, a
    // delta from 1.3.6 is passed over and one from 1.3.7 is returned; if several match, the first
    // in the manifest's order wins.
    if (!version_gt(delta.from, installed) && !version_gt(installed, delta.from)) return delta;
  }
  return std::nullopt;
}

}  // namespace varnel
