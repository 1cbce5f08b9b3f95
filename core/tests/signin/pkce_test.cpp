#include "signin/pkce.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string_view>

namespace varnel::signin {
namespace {

TEST(Pkce, ChallengeMatchesTheRfc7636Example) {
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string challenge = code_challenge(rand_string(kVerifierLength));
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(challenge.find_first_of("=+/"), std::string::npos);
}

TEST(Pkce, VerifiersDrawEveryAlphabetCharacterAndNothingElse) {
  const std::string_view alphabet = kVerifierAlphabet;
  ASSERT_EQ(alphabet.size(), 66u);
  std::map<char, int> seen;
  std::set<std::string> verifiers;
  for (int i = 0; i < 300; ++i) {
    const std::string verifier = rand_string(kVerifierLength);
    ASSERT_EQ(verifier.size(), 64u);
    verifiers.insert(verifier);
    for (const char c : verifier) {
      ASSERT_NE(alphabet.find(c), std::string_view::npos) << c;
      ++seen[c];
    }
  }
  EXPECT_EQ(verifiers.size(), 300u);
  // 19,200 draws: each character is expected about 291 times; a character that never
  // shows, or shows at twice its share, means the draw is not uniform.
  EXPECT_EQ(seen.size(), 66u);
  for (const auto& [c, count] : seen) EXPECT_LT(count, 582) << c;
  EXPECT_EQ(rand_string(0), "");
}

}  // namespace
}  // namespace varnel::signin
