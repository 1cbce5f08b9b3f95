// Cutting the engine's output into lines, without a process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/line_framer.hpp"

namespace varnel {
namespace {

// Each case feeds its reads in order to a fresh framer, then finishes it. Empty lines count as
// lines, so "\n\n" gives two, while an empty read changes nothing: "x", "", "y\nz" gives "xy" and
// "z".
TEST(LineFramer, CutsLinesAcrossReadsAndDropsTheCarriageReturnBeforeALineFeed) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"{\"evt\":", "\"status\"}\n"}, {"{\"evt\":\"status\"}"}},
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r\n", "b\r", "\n"}, {"a", "b"}},
      {{"a\rb\n"}, {"a\rb"}},
      {{"last without line feed"}, {"last without line feed"}},
      {{"\n\n"}, {"", ""}},
      {{"x", "", "y\nz"}, {"xy", "z"}},
  };
  for (const auto& c : cases) {
    LineFramer framer;
    std::vector<std::string> lines;
    auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    for (const auto& read : c.reads) framer.feed(read, collect);
    // Without this call a last line lacking its line feed would be missing from the result.
    framer.finish(collect);
    EXPECT_EQ(lines, c.lines);
  }
}

// Length is judged over the whole line, not per read: "1234", "5678", "9abc" passes eight in the
// third read, and "def" is dropped with it up to the line feed.
TEST(LineFramer, DiscardsALineLongerThanTheCapUpToItsLineFeedAndKeepsTheNext) {
  constexpr std::size_t kCap = 8;
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"12345678\n"}, {"12345678"}},
      {{"123456789\nok\n"}, {"ok"}},
      {{"1234", "5678", "9abc", "def\n", "ok\n"}, {"ok"}},
      {{"12345678\r\nok\n"}, {"ok"}},
      {{"a\n123456789", "0\nb"}, {"a", "b"}},
      {{"123456789"}, {}},
  };
  for (const auto& c : cases) {
    LineFramer framer(kCap);
    std::vector<std::string> lines;
    auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    for (const auto& read : c.reads) framer.feed(read, collect);
    framer.finish(collect);
    EXPECT_EQ(lines, c.lines);
  }

  // Output that never ends its line is not held while it is discarded.
  LineFramer framer(kCap);
  // Counts callbacks during the endless line; even one would mean that a piece of it had been
  // passed off as a line.
  std::size_t handed = 0;
  const std::string read(64 * 1024, 'x');
  for (int i = 0; i < 64; ++i) {
    framer.feed(read, [&](std::string_view) { ++handed; });
    ASSERT_LE(framer.buffered(), kCap);
  }
  std::vector<std::string> after;
  // Shows that the framer recovers: after the line feed it collects normally again.
  framer.feed("\n{}\n", [&](std::string_view line) { after.emplace_back(line); });
  EXPECT_EQ(handed, 0u);
  EXPECT_EQ(after, std::vector<std::string>{"{}"});
}

}  // namespace
}  // namespace varnel
