// The engine's output lines as the launcher reads them, without a process.
#include <gtest/gtest.h>

#include "engine/engine_events.hpp"

namespace varnel {
namespace {

using nlohmann::json;

// A status line whose object holds arrays nested so that the deepest lies `depth` levels down.
std::string nested_status(std::size_t depth) {
  return R"({"evt":"status","rows":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
         "}";
}

TEST(EngineOutput, RelaysKnownEventsWithTheWholeObjectAndDropsEverythingElse) {
  struct Case {
    std::string line;
    const char* event;  // nullptr: dropped; "kill": exit
  };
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
    EXPECT_EQ(action->payload, json::parse(std::string(trim_unicode_space(c.line))));
  }
}

}  // namespace
}  // namespace varnel
