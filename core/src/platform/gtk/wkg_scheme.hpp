#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/page_assets.hpp"

namespace varnel::platform::gtk {

// Serves `scheme` from the embedded asset table: every request is answered with status 200
// and the content type of the entry that answered it.
void register_page_scheme(WebKitWebContext* context, const std::string& scheme,
                          const AssetTable* assets);

}  // namespace varnel::platform::gtk
