// The scripts that carry replies and events into the page.
#include <gtest/gtest.h>

#include "app/page_channel.hpp"

namespace varnel {
namespace {

TEST(PageScripts, CarryValuesAsAsciiLiterals) {
  EXPECT_EQ(
      settle_script(3, fail("엔진\u2028")),
      R"(window.__VARNEL_NATIVE__&&window.__VARNEL_NATIVE__.settle(3,false,"\uc5d4\uc9c4\u2028");)");
  EXPECT_EQ(settle_script(4, nlohmann::json(nullptr)),
            "window.__VARNEL_NATIVE__&&window.__VARNEL_NATIVE__.settle(4,true,null);");
  // Angle brackets are ASCII already and go through unescaped.
  EXPECT_EQ(
      emit_script("engine-status", {{"evt", "status"}, {"name", "</script>"}}),
      R"(window.__VARNEL_NATIVE__&&window.__VARNEL_NATIVE__.emit("engine-status",{"evt":"status","name":"</script>"});)");
}

}  // namespace
}  // namespace varnel
