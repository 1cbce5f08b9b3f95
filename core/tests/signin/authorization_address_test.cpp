/*
 * Pins the exact Google consent address, where parameter order and encoding both count: in the
 * redirect ":" becomes %3A and "/" becomes %2F, in the scope a space becomes %20, while "-" and
 * "." stay.
 */
#include <gtest/gtest.h>

#include "signin/browser_signin.hpp"

namespace varnel::signin {
namespace {

TEST(AuthorizationAddress, CarriesItsParametersInOrderAndEncoded) {
  EXPECT_EQ(google_authorization_url("https://accounts.example/o/oauth2/v2/auth", "id-1.apps",
                                     "http://127.0.0.1:50123/", "CHALLENGE"),
            "https://accounts.example/o/oauth2/v2/auth?client_id=id-1.apps"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A50123%2F&response_type=code"
            "&scope=openid%20email%20profile&code_challenge=CHALLENGE"
            "&code_challenge_method=S256&access_type=offline&prompt=select_account");
}

}  // namespace
}  // namespace varnel::signin
