// The entitlements the bundle is signed with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bundle_paths.hpp"
#include "plist_reader.hpp"

namespace varnel::testing {
namespace {

using namespace bundle;

// The parsed file is compared as a whole, so a missing entitlement, an extra one, or one set to
// false all fail. Granting the engine anything more therefore means changing this list as well.
TEST(Entitlements, GrantTheEngineRuntimeItsFourExceptions) {
  auto entitlements = read_plist(kPackagingSources / "entitlements.plist");
  ASSERT_TRUE(entitlements) << entitlements.error();
  const nlohmann::json expected = {
      {"com.apple.security.cs.allow-jit", true},
      {"com.apple.security.cs.allow-unsigned-executable-memory", true},
      {"com.apple.security.cs.disable-library-validation", true},
      {"com.apple.security.cs.allow-dyld-environment-variables", true},
  };
  EXPECT_EQ(entitlements.value(), expected);
}

}  // namespace
}  // namespace varnel::testing
