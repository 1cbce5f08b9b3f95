/*
 * Checks the content type that content_type_for derives from a path's extension.
 */
#include <gtest/gtest.h>

#include <utility>

#include "platform/page_assets.hpp"

namespace varnel {
namespace {

TEST(ContentTypes, FollowTheExtension) {
  // Case does not matter (".JS"), and only a dot in the last segment counts: "/dir.v1/file" has no
  // extension and gets the generic type.
  const std::pair<const char*, const char*> rows[] = {
      {"/index.html", "text/html"},
      {"/a/b.JS", "text/javascript"},
      {"/m.mjs", "text/javascript"},
      {"/s.css", "text/css"},
      {"/i.svg", "image/svg+xml"},
      {"/i.png", "image/png"},
      {"/d.json", "application/json"},
      {"/f.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
      {"/dir.v1/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : rows) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace varnel
