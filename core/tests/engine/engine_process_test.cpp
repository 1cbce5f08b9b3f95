// The engine supervisor against the real stand-in engine as a child process.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "engine/engine_commands.hpp"
#include "engine/engine_state.hpp"
#include "engine/spawn_engine.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

using nlohmann::json;
using testing::RecordingShell;
using testing::TempDir;

// Starts the stand-in engine with a scenario and a record of what it receives; stops it
// and waits for its reader when the test ends.
class EngineProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ignore_broken_pipe_signal(); }

  void start(const std::string& scenario = "", std::size_t queue_limit = kEngineInputQueueLimit) {
    record_path = temp.path() / "received.txt";
    ::setenv("KESTROVE_STANDIN_RECORD", record_path.c_str(), 1);
    ::setenv("KESTROVE_STANDIN_SCENARIO", temp.write("scenario.txt", scenario).c_str(), 1);
    spawn_engine(state, testing::stand_in_engine(), targets(), queue_limit);
    ::unsetenv("KESTROVE_STANDIN_RECORD");
    ::unsetenv("KESTROVE_STANDIN_SCENARIO");
    // The stand-in greets with a status as soon as it runs.
    ASSERT_TRUE(shell->wait_for_events(1));
  }

  EngineOutputTargets targets() {
    return {shell, shell, [shell = shell] { shell->finished(); }};
  }

  void TearDown() override {
    stop_engine(state);
    if (record_path.empty()) return;
    EXPECT_TRUE(shell->wait_until_finished());
  }

  std::vector<std::string> received_lines() {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(record_path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir temp;
  std::filesystem::path record_path;
  EngineState state;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
};

TEST_F(EngineProcessTest, SessionMessageReachesTheEngineAndItsStatusComesBackAsAnEvent) {
  start();
  ASSERT_TRUE(
      send_engine(state,
                  {{"cmd", "session"}, {"jwt", "tok"}, {"email", "a@b.c"}, {"name", nullptr}})
          .ok());
  ASSERT_TRUE(shell->wait_for_events(2));
  auto events = shell->events();
  EXPECT_EQ(events[1].name, "engine-status");
  EXPECT_EQ(events[1].payload["evt"], "status");
  EXPECT_EQ(events[1].payload["loggedIn"], true);
  EXPECT_EQ(events[1].payload["email"], "a@b.c");
  ASSERT_TRUE(testing::wait_until([&] { return !received_lines().empty(); }));
  EXPECT_EQ(received_lines()[0], R"({"cmd":"session","email":"a@b.c","jwt":"tok","name":null})");
}

TEST_F(EngineProcessTest, ConcurrentSendersNeverInterleaveOrLoseLines) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  // Long lines make a torn write likely if a line were not written whole. The queue takes
  // every line at once, so no send is refused for want of room.
  const std::string padding(3000, 'p');
  start("", kThreads * kPerThread * (padding.size() + 100));
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto sent =
            send_engine(state, {{"cmd", "noop"}, {"sender", t}, {"seq", i}, {"pad", padding}});
        EXPECT_TRUE(sent.ok()) << sent.error();
      }
    });
  }
  for (auto& sender : senders) sender.join();
  ASSERT_TRUE(
      testing::wait_until([&] { return received_lines().size() == kThreads * kPerThread; }));

  std::vector<int> next_seq(kThreads, 0);
  for (const auto& line : received_lines()) {
    auto message = json::parse(line);  // throws on a torn line
    const int sender = message["sender"];
    EXPECT_EQ(message["seq"], next_seq[sender]++) << "lines of one sender arrive in order";
  }
}

TEST_F(EngineProcessTest, WritingToAnEngineThatHasExitedIsAnErrorAndTheLauncherStays) {
  start("exit 0\n");
  ASSERT_TRUE(shell->wait_until_finished());
  auto sent = send_engine(state, {{"cmd", "retry"}});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), kEngineNotRunning);
  // Nothing is made up for the page when the engine goes away.
  EXPECT_EQ(shell->events().size(), 1u);
}

TEST_F(EngineProcessTest, KillLineAsksTheLauncherToExitWithStatusZero) {
  start("print {\"evt\":\"kill\"}\n");
  ASSERT_TRUE(shell->wait_for_exit());
  EXPECT_EQ(shell->exits(), std::vector<int>{0});
  EXPECT_TRUE(received_lines().empty()) << "the engine is told nothing when it asks to quit";
}

TEST_F(EngineProcessTest, BadLinesAreDroppedAndGoodOnesArriveInOrder) {
  start(
      "print not json\n"
      "print {\"evt\":\"status\"} {\"evt\":\"status\"}\n"
      "print [1,2]\n"
      "print {\"evt\":\"Status\",\"n\":0}\n"
      "print {\"evt\":\"safetyNumber\",\"n\":1}\r\n"
      "print    {\"evt\":\"mirrorComplete\",\"n\":2}   \n"
      "print {\"evt\":\"rootChanged\",\"n\":3}\n");
  ASSERT_TRUE(shell->wait_for_events(4));
  auto events = shell->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].name, "engine-safety-number");
  EXPECT_EQ(events[2].name, "engine-mirror-complete");
  EXPECT_EQ(events[3].name, "engine-root-changed");
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(events[i].payload["n"], i);
}

TEST_F(EngineProcessTest, ALotOfStandardErrorNeverBlocksTheEngine) {
  start("stderr 4000000\nprint {\"evt\":\"selfUpdate\"}\n");
  ASSERT_TRUE(shell->wait_for_events(2));
  EXPECT_EQ(shell->events()[1].name, "engine-self-update");
}

TEST_F(EngineProcessTest, StopEngineKillsTheProcessAndEmptiesTheState) {
  start();
  stop_engine(state);
  EXPECT_TRUE(shell->wait_until_finished());
  auto sent = send_engine(state, {{"cmd", "retry"}});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), kEngineNotRunning);
  // The kill follows the "quit" line at once, so whether the engine read it is left open.
  for (const auto& line : received_lines()) EXPECT_EQ(line, R"({"cmd":"quit"})");
}

// Runs `work` on a thread of its own and tells whether it ended in good time; if it did not,
// the engine is killed, which frees whatever waited on it, so the test never hangs.
bool ends_promptly(EngineState& state, const std::function<void()>& work) {
  std::atomic<bool> ended = false;
  std::thread worker([&] {
    work();
    ended = true;
  });
  const bool prompt = testing::wait_until([&] { return ended.load(); });
  if (!prompt) {
    state.with_lock([](std::optional<EngineHandle>& engine) {
      if (engine) engine->process->kill();
    });
  }
  worker.join();
  return prompt;
}

TEST_F(EngineProcessTest, AnEngineThatStopsReadingNeverHoldsACommandAndIsStillStopped) {
  start("deaf\n");
  testing::RecordedCommands commands;
  platform::Opener opener("true");
  testing::NoFolderChooser folders;
  register_engine_commands(commands, {state, opener, folders});
  Args session;
  // More than the pipe takes: the first line is left half written.
  session.set("jwt", std::string(70 * 1024, 't'));
  session.set("email", std::nullopt);
  session.set("name", std::nullopt);

  CommandResult first = fail("not answered");
  ASSERT_TRUE(ends_promptly(state, [&] { first = commands.call("start_engine", session); }))
      << "start_engine waited for an engine that reads nothing";
  EXPECT_TRUE(first.ok()) << first.error();

  // The queue fills, and then commands are refused at once instead of waiting.
  std::vector<std::string> answers;
  ASSERT_TRUE(ends_promptly(state, [&] {
    for (std::size_t sent = 0; sent * 70 * 1024 < 2 * kEngineInputQueueLimit; ++sent) {
      auto answered = commands.call("start_engine", session);
      answers.push_back(answered ? "queued" : answered.error());
    }
    (void)commands.call("list_orgs");
  })) << "a command waited for an engine that reads nothing";
  EXPECT_EQ(answers[1], "queued");
  EXPECT_EQ(answers.back(), kEngineNotTakingInput);

  // "quit" cannot be written, yet the kill goes ahead.
  ASSERT_TRUE(ends_promptly(state, [&] { stop_engine(state); }))
      << "the kill waited for an engine that reads nothing";
  EXPECT_TRUE(shell->wait_until_finished());
  EXPECT_EQ(commands.call("list_orgs").error(), kEngineNotRunning);
}

TEST_F(EngineProcessTest, ASecondSpawnReleasesTheFirstEngineWhichEndsOnItsClosedInput) {
  start();
  auto second = std::make_shared<RecordingShell>();
  spawn_engine(state, testing::stand_in_engine(),
               {second, second, [second] { second->finished(); }});
  ASSERT_TRUE(second->wait_for_events(1));
  // The first engine saw end of input and ended by itself; its reader finished.
  EXPECT_TRUE(shell->wait_until_finished());
  EXPECT_TRUE(send_engine(state, {{"cmd", "retry"}}).ok());
  ASSERT_TRUE(second->wait_for_events(2));
  stop_engine(state);
  EXPECT_TRUE(second->wait_until_finished());
}

}  // namespace
}  // namespace varnel
