#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "base/result.hpp"

namespace varnel {

// One call of the page: the command's name and its arguments as the page sent them.
struct PageCall {
  std::string cmd;
  nlohmann::json args;
};

// What one message of the page amounts to. `id` is the call's number when it can be read at
// all; `call` is the call, or the error to answer that id with.
struct PageMessage {
  std::optional<std::int64_t> id;
  Result<PageCall> call;
};

// How deep arrays and objects may nest in a message; deeper ones are refused unparsed.
inline constexpr std::size_t kMaxPageMessageDepth = kMaxOutsideJsonDepth;

// Reads {"id": <integer>, "cmd": <text>, "args": <any>} as the page posts it. A message that
// cannot be read still yields its id when its top level holds an integer "id" before the
// first fault (a lone surrogate in a string, broken JSON) or anywhere in a message that is
// only nested too deeply, so the page's call is answered with the error. A message whose id
// cannot be read yields no id: there is nobody to answer.
PageMessage read_page_message(std::string_view text);

}  // namespace varnel
