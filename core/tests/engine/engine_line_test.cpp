// The wire format in both directions, without a process.
#include <gtest/gtest.h>

#include "engine/engine_events.hpp"
#include "engine/engine_state.hpp"
#include "engine/line_framer.hpp"

namespace varnel {
namespace {

using nlohmann::json;

// A status line whose object holds arrays nested so that the deepest lies `depth` levels down.
std::string nested_status(std::size_t depth) {
  // The outer object counts as level one, hence depth - 1 arrays: depth 3 gives "rows":[[]]. The
  // depth must be at least 1, since 0 would wrap around to a huge length.
  return R"({"evt":"status","rows":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
         "}";
}

TEST(EngineMessage, IsCompactJsonWithKeysInByteOrderAndOneLineFeed) {
  struct Case {
    json message;
    const char* wire;
  };
  const Case cases[] = {
      {{{"cmd", "session"}, {"jwt", "t"}, {"email", nullptr}, {"name", nullptr}},
       "{\"cmd\":\"session\",\"email\":null,\"jwt\":\"t\",\"name\":null}\n"},
      {{{"cmd", "selectOrg"}, {"orgId", "o1"}, {"orgName", "바르넬"}, {"orgLocale", "ko"}},
       "{\"cmd\":\"selectOrg\",\"orgId\":\"o1\",\"orgLocale\":\"ko\",\"orgName\":\"바르넬\"}\n"},
      {{{"cmd", "setRoot"}, {"path", "/a \"b\"\n\\c"}},
       "{\"cmd\":\"setRoot\",\"path\":\"/a \\\"b\\\"\\n\\\\c\"}\n"},
      // Upper-case letters sort before lower-case ones, and "Z" before "a", as bytes do.
      {{{"b", 1}, {"a", 2}, {"Z", 3}, {"é", 4}}, "{\"Z\":3,\"a\":2,\"b\":1,\"é\":4}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_line(c.message), c.wire);
  }
}

// A line counts when it holds exactly one valid JSON object whose "evt" is a known string,
// compared with case. Other fields are not checked: "loggedIn":"yes" is still relayed. Invalid
// UTF-8 drops the line, including an encoded surrogate such as ED A0 80.
TEST(EngineOutput, RelaysKnownEventsWithTheWholeObjectAndDropsEverythingElse) {
  struct Case {
    std::string line;
    const char* event;  // nullptr: dropped; "kill": exit
  };
  // In the case with 2000 brackets the string value begins with an escaped quote, so a depth count
  // that took that quote for the string's end would wrongly drop the line.
  const Case cases[] = {
      {R"({"evt":"status","loggedIn":true})", "engine-status"},
      {"  \t{\"evt\":\"status\"}  ", "engine-status"},
      {"\u00a0\u3000{\"evt\":\"orgSelect\",\"orgs\":[]}\u2028", "engine-org-select"},
      {R"({"evt":"selfUpdate"})", "engine-self-update"},
      {R"({"evt":"rootChanged","ok":false})", "engine-root-changed"},
      {R"({"evt":"safetyNumber","safetyNumber":"12 34"})", "engine-safety-number"},
      {R"({"evt":"mirrorComplete","tables":3})", "engine-mirror-complete"},
      {R"({"evt":"connectorActivated","label":"x"})", "engine-connector-activated"},
      {R"({"evt":"status","loggedIn":"yes","rows":[1,{"deep":null}]})", "engine-status"},
      {R"({"evt":"kill"})", "kill"},
      {"", nullptr},
      {"   ", nullptr},
      {R"({"evt":"status"}{"evt":"status"})", nullptr},
      {R"({"evt":"status"} x)", nullptr},
      {R"([{"evt":"status"}])", nullptr},
      {R"("status")", nullptr},
      {"42", nullptr},
      {"null", nullptr},
      {R"({"cmd":"status"})", nullptr},
      {R"({"evt":5})", nullptr},
      {R"({"evt":null})", nullptr},
      {R"({"evt":"Status"})", nullptr},
      {R"({"evt":"status ")", nullptr},
      {R"({"evt":"status")", nullptr},
      {"{\"evt\":\"status\",\"name\":\"\xff\"}", nullptr},
      {"\xc3\x28", nullptr},
      {"{\"evt\":\"status\",\"name\":\"\xed\xa0\x80\"}", nullptr},
      // Deep nesting is bounded; brackets inside strings are text, not nesting.
      {nested_status(kMaxEngineLineDepth), "engine-status"},
      {nested_status(kMaxEngineLineDepth + 1), nullptr},
      {nested_status(60000), nullptr},
      {R"({"evt":"status","s":"\")" + std::string(2000, '[') + R"("})", "engine-status"},
      // A byte order mark is not white space, wherever the trimming leaves it.
      {"\xef\xbb\xbf{\"evt\":\"status\"}", nullptr},
      {" \xef\xbb\xbf {\"evt\":\"status\"}", nullptr},
  };
  for (const auto& c : cases) {
    // Shortened because the line nested 60000 deep is about 120,000 characters long.
    SCOPED_TRACE(c.line.substr(0, 80));
    auto action = interpret_engine_line(c.line);
    if (c.event == nullptr) {
      EXPECT_FALSE(action);
      continue;
    }
    ASSERT_TRUE(action);
    if (std::string(c.event) == "kill") {
      EXPECT_EQ(action->kind, EngineLineAction::Kind::Exit);
      continue;
    }
    EXPECT_EQ(action->kind, EngineLineAction::Kind::Relay);
    EXPECT_EQ(action->event, c.event);
    // The payload must equal the whole object, unknown fields included. The line is trimmed first
    // because the JSON parser does not skip Unicode spaces such as U+3000.
    EXPECT_EQ(action->payload, json::parse(std::string(trim_unicode_space(c.line))));
  }
}

// Lines must not depend on where reads are cut: "b\r" followed by "\n" still gives "b", so the
// carriage return has to be remembered between reads. One inside a line, as in "a\rb", is kept.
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
    // Copies each view into a string, so the comparison does not rely on the framer's memory after
    // the callback returns.
    auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    for (const auto& read : c.reads) framer.feed(read, collect);
    // Hands over the text after the last line feed: "y\nz" yields "z" only through this call.
    framer.finish(collect);
    EXPECT_EQ(lines, c.lines);
  }
}

// The cap is inclusive and counts the carriage return: eight characters pass, but "12345678\r" is
// nine and is discarded. An overlong line that never ends is not handed over by finish either.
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
  std::size_t handed = 0;
  const std::string read(64 * 1024, 'x');
  for (int i = 0; i < 64; ++i) {
    framer.feed(read, [&](std::string_view) { ++handed; });
    // Checked after each 64 KiB read, so 4 MiB of one unfinished line must never leave more than
    // eight bytes held.
    ASSERT_LE(framer.buffered(), kCap);
  }
  std::vector<std::string> after;
  // The first line feed ends the discarded line without producing an empty one; "{}" is then the
  // first line handed over.
  framer.feed("\n{}\n", [&](std::string_view line) { after.emplace_back(line); });
  EXPECT_EQ(handed, 0u);
  EXPECT_EQ(after, std::vector<std::string>{"{}"});
}

}  // namespace
}  // namespace varnel
