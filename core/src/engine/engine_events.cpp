/*
 * Turns one line of engine output into an action for the launcher, or into nothing. The line is
 * checked as UTF-8, trimmed, parsed as JSON and then sorted by its evt text: "kill" becomes an
 * exit, a kind in the relay table becomes a page event carrying the parsed object, and other kinds
 * are dropped. The UTF-8 check must stay first, because trimming decodes code points without
 * checking bounds or lead bytes.
 */
#include "engine/engine_events.hpp"

#include <array>
#include <utility>

#include "base/utf8.hpp"

namespace varnel {
namespace {

// Engine kind on the left, page event on the right. A new engine event needs a row here to reach
// the page, and the array size must grow with it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRelayed{{
    {"status", "engine-status"},
    {"orgSelect", "engine-org-select"},
    {"selfUpdate", "engine-self-update"},
    {"rootChanged", "engine-root-changed"},
    {"safetyNumber", "engine-safety-number"},
    {"mirrorComplete", "engine-mirror-complete"},
    {"connectorActivated", "engine-connector-activated"},
}};

// Decodes the code point starting at text[at]; the text is known to be valid UTF-8.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  if (lead < 0xE0) {
    length = 2;
    // Drops the marker bits and joins the payload bits: C2 A0 gives 0x02 << 6 | 0x20 = 0xA0, the
    // no-break space.
    return (char32_t{lead} & 0x1F) << 6 | (byte(1) & 0x3F);
  }
  if (lead < 0xF0) {
    length = 3;
    return (char32_t{lead} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F);
  }
  length = 4;
  return (char32_t{lead} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 |
         (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence ending at text[end - 1].
std::size_t last_sequence_length(std::string_view text, std::size_t end) {
  // Steps back over continuation bytes, which have the form 10xxxxxx: for E3 80 80 it passes both
  // 80s, stops at E3 and gives 3. An end of 0 would wrap around, so callers must pass at least 1.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return end - start;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_space(code_point_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  // For text that is all white space, begin has already reached the end, so this loop does not run
  // and the result is empty.
  while (end > begin) {
    const std::size_t length = last_sequence_length(text, end);
    std::size_t decoded = 0;
    if (!is_unicode_space(code_point_at(text, end - length, decoded))) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string_view> page_event_for(std::string_view evt) {
  for (const auto& [engine_kind, page_event] : kRelayed) {
    if (engine_kind == evt) return page_event;
  }
  return std::nullopt;
}

std::optional<EngineLineAction> interpret_engine_line(std::string_view line) {
  if (!utf8::is_valid(line)) return std::nullopt;
  line = trim_unicode_space(line);
  if (line.empty()) return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value, which the next check turns into
  // no action.
  auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto evt = value.find("evt");
  if (evt == value.end() || !evt->is_string()) return std::nullopt;
  const auto& kind = evt->get_ref<const std::string&>();
  if (kind == "kill") return EngineLineAction{EngineLineAction::Kind::Exit, {}, nullptr};
  auto event = page_event_for(kind);
  if (!event) return std::nullopt;
  // The event name is a view into the static table, so moving value does not disturb it. kind
  // refers into value and must not be used after the move.
  return EngineLineAction{EngineLineAction::Kind::Relay, std::string(*event), std::move(value)};
}

}  // namespace varnel
