/*
 * Checks which addresses the launcher's window loads itself, which go to the user's browser and
 * which are blocked. Each table row is judged against kPageOrigin. The last cases pass a
 * development server's origin instead, so the answer depends on the origin handed in.
 */
#include "app/page_origin.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace varnel {
namespace {

TEST(PageOrigin, OnlyTheLauncherOriginStaysInTheWindow) {
  const std::pair<const char*, Navigation> rows[] = {
      {"varnel://app/index.html", Navigation::Allow},
      {"varnel://app", Navigation::Allow},
      {"VARNEL://APP/assets/x.js", Navigation::Allow},
      {"varnel://app.example/index.html", Navigation::Block},
      {"varnel://evil@app/x", Navigation::Allow},
      {"varnel://app@evil/x", Navigation::Block},
      {"https://varnel.app/signup", Navigation::OpenInBrowser},
      {"http://127.0.0.1:5173/", Navigation::OpenInBrowser},
      {"mailto:help@varnel.app", Navigation::OpenInBrowser},
      {"file:///etc/passwd", Navigation::Block},
      {"javascript:alert(1)", Navigation::Block},
      {"data:text/html,<p>x</p>", Navigation::Block},
      {"about:blank", Navigation::Block},
      {"", Navigation::Block},
  };
  for (const auto& [uri, expected] : rows) {
    EXPECT_EQ(decide_navigation(uri, kPageOrigin), expected) << uri;
  }
  // A development build's page comes from the front end's development server.
  EXPECT_EQ(decide_navigation("http://127.0.0.1:5173/src/main.ts", "http://127.0.0.1:5173"),
            Navigation::Allow);
  // The port belongs to the origin: 5174 is not 5173, so the address goes to the browser.
  EXPECT_EQ(decide_navigation("http://127.0.0.1:5174/", "http://127.0.0.1:5173"),
            Navigation::OpenInBrowser);
  EXPECT_EQ(origin_of("http://127.0.0.1:5173/"), "http://127.0.0.1:5173");
}

}  // namespace
}  // namespace varnel
