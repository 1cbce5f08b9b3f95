#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/page_text.hpp"

namespace varnel {

// Every module's table of the failure texts the page can receive, in one list: the HTTP
// client's, the engine's, the sign-in module's, the account service's words, the update
// module's, then this layer's.
const std::vector<PageText>& all_page_texts();

// The page's copy of the tables (ui/src/nativeTexts.ts), as tools/text-table writes it.
std::string page_text_module_source();

}  // namespace varnel
