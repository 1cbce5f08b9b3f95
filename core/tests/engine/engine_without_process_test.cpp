// The engine supervisor when no engine runs or none could be started.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/log.hpp"
#include "engine/engine_state.hpp"
#include "engine/spawn_engine.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using testing::RecordingShell;

// Tells two failures apart: an empty state answers that no engine runs, while a state whose lock
// was left by an exception answers "engine lock" from then on.
TEST(EngineWithoutProcess, SendsFailWhenNoEngineRunsOrTheLockIsBroken) {
  EngineState state;
  auto sent = send_engine(state, {{"cmd", "retry"}});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "엔진이 실행 중이 아닙니다.");
  stop_engine(state);  // nothing held: nothing happens

  EXPECT_THROW(state.with_lock([](auto&) { throw std::runtime_error("fault while holding"); }),
               std::runtime_error);
  sent = send_engine(state, {{"cmd", "retry"}});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "engine lock");
  // Must also return without throwing when the lock is broken.
  stop_engine(state);
}

TEST(EngineWithoutProcess, StartFailuresAreOnlyLogged) {
  std::vector<std::string> logged;
  // The sink refers to the local vector, so it is removed again before the test ends.
  log::set_sink([&](log::Level, std::string_view line) { logged.emplace_back(line); });
  auto shell = std::make_shared<RecordingShell>();
  EngineState state;

  // The missing path and the failed start each leave one log line, in this order, and no event for
  // the shell.
  spawn_engine(state, fail("no executable path"), {shell, shell, {}});
  spawn_engine(state, std::filesystem::path("/nonexistent/kestrove-desk"), {shell, shell, {}});
  log::set_sink(nullptr);

  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "sidecar 정의 없음: no executable path");
  // Matches the beginning only, leaving the system's error text open.
  EXPECT_EQ(logged[1].rfind("엔진 기동 실패: ", 0), 0u) << logged[1];
  EXPECT_EQ(send_engine(state, {{"cmd", "retry"}}).error(), kEngineNotRunning);
  EXPECT_TRUE(shell->events().empty());
}

}  // namespace
}  // namespace varnel
