// The hand-over message a second launch sends the running launcher.
#include "platform/launch_request.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace varnel {
namespace {

TEST(LaunchRequestMessage, CarriesTheArgumentsThatFitItsLimit) {
  const std::string big(100 * 1024, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::size_t kept;  // how many leading arguments arrive
  };
  // The third argument of "a few" holds quotes and a newline of its own and must come back
  // unchanged. In the last case ten arguments of 102,400 characters make 1,024,000 bytes and
  // arrive; the other twenty are dropped whole, not cut short.
  const Case cases[] = {
      {"none", {}, 0},
      {"a few", {"--flag", "two words", "\"quoted\"\n"}, 3},
      {"over 64 KiB", {big, big}, 2},
      {"far over the limit", std::vector<std::string>(30, big), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line =
        platform::encode_launch_request({.args = c.args, .cwd = "/home/u/work"});
    EXPECT_LE(line.size(), platform::kMaxLaunchRequestBytes);
    EXPECT_EQ(line.back(), '\n');
    const auto decoded = platform::decode_launch_request(line);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->cwd, "/home/u/work");
    EXPECT_EQ(decoded->args,
              std::vector<std::string>(c.args.begin(),
                                       c.args.begin() + static_cast<std::ptrdiff_t>(c.kept)));
  }
  // Refused in turn: no text, missing keys, something other than an object, a number among the
  // arguments, and a second value after the newline.
  for (const char* bad :
       {"", "{}", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":\"/\"}\n{}"}) {
    EXPECT_FALSE(platform::decode_launch_request(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace varnel
