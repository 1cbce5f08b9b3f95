// The wire format of the launcher's messages to the engine.
#include <gtest/gtest.h>

#include "engine/engine_state.hpp"

namespace varnel {
namespace {

using nlohmann::json;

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

}  // namespace
}  // namespace varnel
