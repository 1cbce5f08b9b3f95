/*
 * Checks the tray menu's texts and what choosing an item does to the window, the engine and the
 * launcher's lifecycle. The engine is played by a real pipe: the launcher writes into one end
 * through an EngineWriter and the test reads the other. Quit is tried with an engine that listens,
 * with none, with a closed pipe and with a pipe nobody reads, and each time the launcher must
 * still end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/tray_menu.hpp"
#include "recording_shell.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using Calls = std::vector<std::string>;

// An EngineState holding the write end of a real pipe, so the test reads what the launcher
// tells the engine.
struct PipedEngine {
  EngineState state;
  platform::UniqueFd read_end;

  PipedEngine() {
    int fds[2];
    // EXPECT, because ASSERT returns a void expression and does not compile in a constructor.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Just the read end is made non-blocking. written() can then return at once when nothing has
    // come, while a write into a full pipe still waits, which the test of the unread pipe depends
    // on.
    read_end.reset(fds[0]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    platform::UniqueFd write_end(fds[1]);
    state.with_lock([&](std::optional<EngineHandle>& engine) {
      // The first field stays null: these tests need no more of an engine than its writer.
      engine = EngineHandle{
          nullptr, std::make_shared<EngineWriter>(std::move(write_end), kEngineInputQueueLimit)};
    });
  }

  // What the engine has received so far; the engine's writer runs on a thread of its own.
  const std::string& written() {
    char buffer[256];
    ssize_t n;
    // Ends on 0, when the write end is closed, and on -1, when the pipe is empty for now. The
    // bytes are added to received, so a later call returns the whole text and not just the new
    // part.
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }

  std::string received;
};

TEST(TrayMenu, HasTheThreeItemsWithFixedKoreanLabels) {
  const auto& items = kLauncherTray.items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "show");
  EXPECT_EQ(items[0].label, "런처 열기");
  EXPECT_EQ(items[1].id, "restart");
  EXPECT_EQ(items[1].label, "다시 시작");
  EXPECT_EQ(items[2].id, "quit");
  EXPECT_EQ(items[2].label, "종료");
  EXPECT_EQ(kTrayIconId, "main");
  EXPECT_EQ(texts::kTrayTooltip, "VARNEL \xE2\x80\x94 백그라운드 실행 중");
}

TEST(TrayMenu, EveryPageLanguageNamesTheTooltipAndEachItem) {
  // The default language is the yardstick: the others must have the same item ids in the same
  // order.
  const auto korean = tray_spec(texts::kTrayDefaultLanguage);
  for (std::size_t language = 0; language < texts::kTrayLanguages.size(); ++language) {
    const auto code = texts::kTrayLanguages[language];
    SCOPED_TRACE(code);
    EXPECT_EQ(tray_language(code), language);
    const auto spec = tray_spec(language);
    EXPECT_EQ(spec.id, kTrayIconId);
    EXPECT_EQ(spec.tooltip.substr(0, 6), "VARNEL");
    ASSERT_EQ(spec.items.size(), korean.items.size());
    for (std::size_t i = 0; i < spec.items.size(); ++i) {
      EXPECT_EQ(spec.items[i].id, korean.items[i].id);
      EXPECT_FALSE(spec.items[i].label.empty());
      // A label equal to the Korean one would be an untranslated one, so the comparison leaves out
      // the default language itself.
      if (language != texts::kTrayDefaultLanguage) {
        EXPECT_NE(spec.items[i].label, korean.items[i].label);
      }
    }
  }
  EXPECT_EQ(tray_language("ZH-CN"), tray_language("zh-cn"));
}

TEST(TrayMenu, ShowBringsTheWindowBackWithoutUnminimising) {
  PipedEngine engine;
  testing::RecordingWindow window;
  testing::RecordingLifecycle lifecycle;
  on_tray_menu_item("show", &engine.state, window, lifecycle);
  // A second launch also unminimises the window; this item does not.
  EXPECT_EQ(window.calls, (Calls{"show", "focus"}));
  EXPECT_TRUE(lifecycle.calls.empty());
  EXPECT_EQ(engine.written(), "");
}

TEST(TrayMenu, QuitAndRestartTellTheEngineOnceThenEnd) {
  const std::pair<const char*, const char*> rows[] = {{"quit", "exit 0"}, {"restart", "restart"}};
  for (const auto& [item, ending] : rows) {
    SCOPED_TRACE(item);
    PipedEngine engine;
    testing::RecordingWindow window;
    testing::RecordingLifecycle lifecycle;
    on_tray_menu_item(item, &engine.state, window, lifecycle);
    // The writer has its own thread, so the bytes may arrive after on_tray_menu_item has returned.
    EXPECT_TRUE(testing::wait_until([&] { return !engine.written().empty(); }));
    // Restart sends the engine the same quit command; the two items differ in the lifecycle call.
    EXPECT_EQ(engine.written(), "{\"cmd\":\"quit\"}\n");
    EXPECT_EQ(lifecycle.calls, Calls{ending});
    EXPECT_TRUE(window.calls.empty());
  }
}

TEST(TrayMenu, QuitAndRestartGoAheadWithoutAnEngine) {
  for (const char* item : {"quit", "restart"}) {
    SCOPED_TRACE(item);
    EngineState empty;  // registered, no engine running
    testing::RecordingWindow window;
    testing::RecordingLifecycle lifecycle;
    on_tray_menu_item(item, &empty, window, lifecycle);
    on_tray_menu_item(item, nullptr, window, lifecycle);  // not registered at all
    EXPECT_EQ(lifecycle.calls.size(), 2u);

    // An engine that has gone (its pipe closed) does not stop the launcher either.
    ignore_broken_pipe_signal();
    PipedEngine gone;
    // With the read end closed, a write fails with a broken pipe. The signal that comes with it
    // would end the test process were it not ignored above.
    gone.read_end.reset();
    on_tray_menu_item(item, &gone.state, window, lifecycle);
    EXPECT_EQ(lifecycle.calls.size(), 3u);
  }
}

TEST(TrayMenu, QuitGoesAheadAtOnceWhenTheEngineReadsNothing) {
  ignore_broken_pipe_signal();
  // A Linux pipe holds 64 KiB by default and the token below is 128 KiB, so that write cannot
  // finish by itself.
  PipedEngine deaf;  // nobody reads its pipe
  // More than the pipe takes, so the engine's writer is left waiting for room.
  ASSERT_TRUE(send_engine(deaf.state, {{"cmd", "session"}, {"jwt", std::string(128 * 1024, 't')}}));
  testing::RecordingWindow window;
  testing::RecordingLifecycle lifecycle;
  std::atomic<bool> handled = false;
  // Runs on a thread of its own, so a handler that hangs shows as a failed wait and does not hold
  // up the test.
  std::thread tray([&] {
    on_tray_menu_item("quit", &deaf.state, window, lifecycle);
    handled = true;
  });
  // Taken before the pipe is closed, so a handler that gets going just because of the close still
  // counts as late.
  const bool prompt = testing::wait_until([&] { return handled.load(); });
  deaf.read_end.reset();  // frees a write that waits, so the test ends either way
  tray.join();
  EXPECT_TRUE(prompt) << "the tray waited for an engine that reads nothing";
  EXPECT_EQ(lifecycle.calls, Calls{"exit 0"});
}

TEST(TrayMenu, UnknownItemsDoNothing) {
  PipedEngine engine;
  testing::RecordingWindow window;
  testing::RecordingLifecycle lifecycle;
  // Ids are compared whole and with letter case. "hide" is a request the window knows, but not an
  // item of this menu.
  for (const char* item : {"", "Quit", "quit ", "hide"}) {
    on_tray_menu_item(item, &engine.state, window, lifecycle);
  }
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(lifecycle.calls.empty());
  EXPECT_EQ(engine.written(), "");
}

}  // namespace
}  // namespace varnel
