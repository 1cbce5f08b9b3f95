/*
 * Reads one posted message into a call number and either the call or the error to answer it with.
 * Messages within the depth limit are parsed in full; those nested too deeply or broken go through
 * a streaming scan that only looks for the top-level id. Both ways use the same rule for what
 * counts as an id.
 */
#include "app/page_message.hpp"

#include <limits>

#include "app/app_texts.hpp"
#include "base/fill.hpp"

namespace varnel {
namespace {

using nlohmann::json;

// Unsigned is tested first because the library also reports unsigned numbers as integers.
// 9223372036854775808 is one past the signed maximum and yields no id instead of wrapping to a
// negative one; 7.0 is a float and yields none either.
std::optional<std::int64_t> integer_id(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Walks the message without building it, which takes no stack however deep it nests, and
// keeps the top-level "id" (the last one, as the full reader would) until the first fault.
class IdScan final : public json::json_sax_t {
 public:
  std::optional<std::int64_t> id;
  std::optional<std::size_t> fault_at;  // the byte where the text stopped being JSON

  bool null() override { return value(json()); }
  bool boolean(bool b) override { return value(json(b)); }
  bool number_integer(number_integer_t n) override { return value(json(n)); }
  bool number_unsigned(number_unsigned_t n) override { return value(json(n)); }
  // No float is ever an id, so any float serves as the value.
  bool number_float(number_float_t, const string_t&) override { return value(json(0.5)); }
  bool string(string_t&) override { return value(json("")); }
  bool binary(binary_t&) override { return value(json()); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // Depth 1 keeps nested ids out: {"args":{"id":5},"id":7} yields 7.
    at_id_ = depth_ == 1 && top_is_object_ && name == "id";
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    fault_at = position;
    // Returning false ends the scan; an id found before the fault is kept.
    return false;
  }

 private:
  bool value(const json& v) {
    // A later id of the wrong type clears an earlier one: {"id":1,"id":"x"} yields none.
    if (at_id_) id = integer_id(v);
    at_id_ = false;
    return true;
  }
  bool open() {
    // Set for an array as well as an object, but keys at depth 1 occur only in an object, so the
    // test in key() holds.
    if (depth_ == 0) top_is_object_ = !top_seen_;
    // An object or array as the id's value is no id, and it also clears an earlier one.
    if (at_id_) id.reset();
    at_id_ = false;
    top_seen_ = true;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool at_id_ = false;
  bool top_seen_ = false;
  bool top_is_object_ = false;
};

// The parser's own verdict is dropped because the outcome lies in the scan's fields.
IdScan scan_for_id(std::string_view text) {
  IdScan scan;
  (void)json::sax_parse(text, &scan);
  return scan;
}

}  // namespace

PageMessage read_page_message(std::string_view text) {
  // The same scan as for the engine's lines, before anything is parsed.
  if (!json_nesting_within(text, kMaxPageMessageDepth)) {
    return {scan_for_id(text).id,
            fail(fill(texts::kPageMessageTooDeep, {std::to_string(kMaxPageMessageDepth)}))};
  }
  const json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    const IdScan scan = scan_for_id(text);
    // Without a recorded fault position, the end of the text is reported.
    const std::size_t at = scan.fault_at.value_or(text.size());
    return {scan.id, fail(fill(texts::kPageMessageUnreadable, {std::to_string(at)}))};
  }
  // Valid JSON such as [1] has no field to take an id from, so the caller gets none.
  if (!message.is_object()) return {std::nullopt, fail(fill(texts::kPageMessageUnreadable, {"1"}))};
  const auto id_field = message.find("id");
  const std::optional<std::int64_t> id =
      id_field == message.end() ? std::nullopt : integer_id(*id_field);
  const auto cmd_field = message.find("cmd");
  if (cmd_field == message.end() || !cmd_field->is_string()) {
    return {id, fail(fill(texts::kCommandNotFound, {""}))};
  }
  // Missing `args` become an empty object; present ones pass on with whatever type they have, to
  // be checked later.
  return {id, PageCall{cmd_field->get<std::string>(), message.value("args", json::object())}};
}

}  // namespace varnel
