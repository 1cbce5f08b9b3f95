#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/task_pool.hpp"

namespace varnel {
namespace {

using nlohmann::json;

// Runs a call and hands back its one reply.
CommandResult call(const Dispatcher& dispatcher, std::string_view name, const json& args) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  dispatcher.dispatch(name, args, [promise](const CommandResult& r) { promise->set_value(r); });
  return future.get();
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : dispatcher(pool) {
    dispatcher.add("select_org", Mode::Now,
                   {text_arg("orgId"), optional_arg("orgName"), optional_arg("orgLocale")},
                   [this](const Args& args) -> CommandResult {
                     ++bodies_run;
                     return json{{"orgId", args.text("orgId")},
                                 {"orgName", args.optional_json("orgName")},
                                 {"orgLocale", args.optional_json("orgLocale")}};
                   });
  }
  TaskPool pool;
  Dispatcher dispatcher;
  int bodies_run = 0;
};

TEST_F(DispatcherTest, NamesMatchExactlyOrTheCallFailsAsNotFound) {
  for (const char* name : {"Select_org", "select_org ", "select", "", "SELECT_ORG"}) {
    SCOPED_TRACE(name);
    auto result = call(dispatcher, name, json{{"orgId", "a"}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::string("Command ") + name + " not found");
  }
  EXPECT_EQ(bodies_run, 0);
}

TEST_F(DispatcherTest, ArgumentsAreCheckedInTableOrderBeforeTheBodyRuns) {
  struct Case {
    const char* label;
    json args;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"missing required key", json::object(),
       "invalid args `orgId` for command `select_org`: command select_org missing required key "
       "orgId"},
      {"null for a required key", json{{"orgId", nullptr}},
       "invalid args `orgId` for command `select_org`: invalid type: null, expected a string"},
      {"number for an optional key", json{{"orgId", "a"}, {"orgName", 5}},
       "invalid args `orgName` for command `select_org`: invalid type: an integer, expected a "
       "string"},
      {"first bad argument wins", json{{"orgName", 5}},
       "invalid args `orgId` for command `select_org`: command select_org missing required key "
       "orgId"},
      {"arguments not an object", json::array({"a"}),
       "invalid args `orgId` for command `select_org`: command select_org missing required key "
       "orgId"},
      {"optional absent", json{{"orgId", "a"}}, nullptr},
      {"optional null", json{{"orgId", "a"}, {"orgName", nullptr}}, nullptr},
      {"extra keys ignored", json{{"orgId", "a"}, {"unknown", 1}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int before = bodies_run;
    auto result = call(dispatcher, "select_org", c.args);
    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(bodies_run, before);
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value()["orgId"], "a");
      EXPECT_TRUE(result.value()["orgName"].is_null());
    }
  }
}

TEST_F(DispatcherTest, NowCommandsRunOnTheCallingThreadTasksOnWorkers) {
  std::thread::id now_thread, task_thread;
  dispatcher.add("now", Mode::Now, {}, [&](const Args&) -> CommandResult {
    now_thread = std::this_thread::get_id();
    return json(nullptr);
  });
  dispatcher.add("task", Mode::Task, {}, [&](const Args&) -> CommandResult {
    task_thread = std::this_thread::get_id();
    return json(nullptr);
  });
  bool answered_during_dispatch = false;
  dispatcher.dispatch("now", json::object(),
                      [&](const CommandResult&) { answered_during_dispatch = true; });
  EXPECT_TRUE(answered_during_dispatch);
  EXPECT_EQ(now_thread, std::this_thread::get_id());
  ASSERT_TRUE(call(dispatcher, "task", json::object()).ok());
  EXPECT_NE(task_thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, TaskRepliesComeInTheOrderBodiesEnd) {
  std::promise<void> release_slow;
  auto slow_may_end = release_slow.get_future().share();
  dispatcher.add("slow", Mode::Task, {}, [slow_may_end](const Args&) -> CommandResult {
    slow_may_end.wait();
    return json("slow");
  });
  dispatcher.add("fast", Mode::Task, {}, [](const Args&) -> CommandResult { return json("fast"); });

  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> both;
  auto record = [&](const CommandResult& r) {
    std::lock_guard lock(mutex);
    order.push_back(r.value().get<std::string>());
    if (order.size() == 1) release_slow.set_value();
    if (order.size() == 2) both.set_value();
  };
  dispatcher.dispatch("slow", json::object(), record);
  dispatcher.dispatch("fast", json::object(), record);
  ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST_F(DispatcherTest, BodyErrorsReachThePageUnchanged) {
  dispatcher.add("failing", Mode::Task, {},
                 [](const Args&) -> CommandResult { return fail("엔진이 실행 중이 아닙니다."); });
  auto result = call(dispatcher, "failing", json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "엔진이 실행 중이 아닙니다.");
}

}  // namespace
}  // namespace varnel
