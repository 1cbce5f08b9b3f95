#pragma once

#include <string>
#include <string_view>

namespace varnel::signin {

// The page the loopback listener answers the browser with, in the language of the request's
// Accept-Language value ("ko", "ja", "zh", else "en").
std::string oauth_done_page(std::string_view accept_language);

// The language the page is shown in for an Accept-Language value.
std::string done_page_language(std::string_view accept_language);

}  // namespace varnel::signin
