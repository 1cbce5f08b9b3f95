// One message the page posts over the bridge, as the bridge reads it. However deep or broken
// the text, reading it must not crash, an id must be the top-level one the text holds, and
// the answer must make a valid script for the page.
#include <cstdint>
#include <limits>

#include "app/page_channel.hpp"
#include "app/page_message.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace varnel;
  const std::string_view text = fuzz::as_text(data, size);
  const PageMessage read = read_page_message(text);

  // Where the whole text is one readable value, the full reader is the reference.
  if (json_nesting_within(text, kMaxPageMessageDepth)) {
    const auto whole = nlohmann::json::parse(text, nullptr, false);
    if (!whole.is_discarded()) {
      const auto id = whole.is_object() ? whole.find("id") : whole.end();
      const bool has_id =
          whole.is_object() && id != whole.end() && id->is_number_integer() &&
          !(id->is_number_unsigned() &&
            id->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
      fuzz::require(read.id.has_value() == has_id, "the id is read exactly when there is one");
      if (has_id) fuzz::require(*read.id == id->get<std::int64_t>(), "the id is the text's id");
    }
  } else {
    fuzz::require(!read.call, "a message nested too deep is refused");
  }
  if (!read.id) return 0;
  const CommandResult answer =
      read.call ? CommandResult(read.call.value().args) : CommandResult(fail(read.call.error()));
  fuzz::require(utf8::is_valid(settle_script(*read.id, answer)), "the answer is valid UTF-8");
  return 0;
}
