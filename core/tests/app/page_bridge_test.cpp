#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

#include "app/page_bridge.hpp"
#include "app/page_channel.hpp"
#include "app/page_origin.hpp"
#include "app/permissions.hpp"
#include "app/window_config.hpp"
#include "base/task_pool.hpp"
#include "recording_shell.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

class RecordingEvents : public platform::EventEmitter {
 public:
  std::vector<std::pair<std::string, nlohmann::json>> sent;
  void emit(const std::string& event, const nlohmann::json& payload) override {
    sent.emplace_back(event, payload);
  }
};

struct Settled {
  std::int64_t id;
  bool ok;
  nlohmann::json value;
  bool on_main;
};

// The page as the shell presents it: records every script with the thread that made it and
// reads settle scripts back into replies.
class RecordingScripts : public platform::PageScripts {
 public:
  void run_script(std::string script) override {
    constexpr std::string_view kSettle =
        "window.__VARNEL_NATIVE__&&window.__VARNEL_NATIVE__.settle(";
    std::lock_guard lock(mutex_);
    if (script.rfind(kSettle, 0) != 0) return;
    const std::string_view rest = std::string_view(script).substr(kSettle.size());
    const auto comma = rest.find(',');
    const auto id = std::stoll(std::string(rest.substr(0, comma)));
    const bool ok = rest.substr(comma + 1, 4) == "true";
    auto value = rest.substr(comma + 1 + (ok ? 5 : 6));
    value.remove_suffix(2);  // ");"
    settled_.push_back(
        {id, ok, nlohmann::json::parse(value), std::this_thread::get_id() == main_thread_});
  }
  std::optional<Settled> answer(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    for (const auto& s : settled_) {
      if (s.id == id) return s;
    }
    return std::nullopt;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return settled_.size();
  }

 private:
  std::thread::id main_thread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::vector<Settled> settled_;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  PageBridgeTest() {
    settings_.product_name = "VARNEL";
    settings_.version = "1.3.7";
    settings_.bundle_identifier = "com.marrowfen.kestrovelauncher";
    dispatcher_.add("app_version", Mode::Now, {},
                    [](const Args&) -> CommandResult { return nlohmann::json("1.3.7"); });
    dispatcher_.add("refuse", Mode::Now, {}, [](const Args&) -> CommandResult {
      return fail("엔진이 실행 중이 아닙니다.");
    });
    dispatcher_.add("slow", Mode::Task, {text_arg("text")}, [](const Args& args) -> CommandResult {
      return nlohmann::json(args.text("text"));
    });
  }

  void send(const std::string& message, std::string_view page = "varnel://app/index.html") {
    bridge_.receive(page, message);
  }

  std::optional<Settled> answer(std::int64_t id) const { return scripts_.answer(id); }

  Settings settings_;
  TaskPool tasks_;
  Dispatcher dispatcher_{tasks_};
  testing::RecordingWindow window_;
  RecordingEvents events_;
  PlatformCommands platform_{settings_, kMainWindow, window_, window_, events_};
  RecordingScripts scripts_;
  PageChannel channel_{scripts_};
  PageBridge bridge_{dispatcher_, launcher_permissions(), platform_, channel_,
                     std::string(kPageOrigin)};
};

TEST_F(PageBridgeTest, AnswersLauncherAndPermittedPlatformCommands) {
  struct Row {
    std::string message;
    bool ok;
    nlohmann::json value;
  };
  const Row rows[] = {
      {R"({"id":1,"cmd":"app_version","args":{}})", true, "1.3.7"},
      {R"({"id":2,"cmd":"refuse"})", false, "엔진이 실행 중이 아닙니다."},
      {R"({"id":3,"cmd":"App_version"})", false, "Command App_version not found"},
      {R"({"id":4,"cmd":"window|set_size","args":{"width":800,"height":800}})", false,
       "Command window|set_size not allowed by ACL"},
      {R"({"id":5,"cmd":"window|set_position","args":{"x":0,"y":0}})", false,
       "Command window|set_position not allowed by ACL"},
      {R"({"id":6,"cmd":"process|spawn","args":{"program":"kestrove-desk"}})", false,
       "Command process|spawn not allowed by ACL"},
      {R"({"id":7,"cmd":"window|set_title","args":{"title":"새 제목"}})", true, nullptr},
      {R"({"id":8,"cmd":"window|title"})", true, "새 제목"},
      {R"({"id":9,"cmd":"window|inner_size"})", true, {{"width", 420}, {"height", 640}}},
      {R"({"id":10,"cmd":"window|is_resizable"})", true, false},
      {R"({"id":11,"cmd":"window|is_maximizable"})", true, false},
      {R"({"id":12,"cmd":"window|is_minimizable"})", true, true},
      {R"({"id":13,"cmd":"app|version"})", true, "1.3.7"},
      {R"({"id":14,"cmd":"window|set_title","args":{}})", false,
       "invalid args `title` for command `window|set_title`: command window|set_title missing "
       "required key title"},
      {R"({"id":15,"cmd":"path|resolve_directory"})", false,
       "Command path|resolve_directory not found"},
      {R"({"id":16,"cmd":42})", false, "Command  not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    send(row.message);
    const auto id = nlohmann::json::parse(row.message).at("id").get<std::int64_t>();
    const auto settled = answer(id);
    ASSERT_TRUE(settled) << "platform and now commands answer before receive() returns";
    EXPECT_EQ(settled->ok, row.ok);
    EXPECT_EQ(settled->value, row.value);
    EXPECT_TRUE(settled->on_main);
  }
  EXPECT_EQ(window_.calls, std::vector<std::string>{"set_title 새 제목"});
}

TEST_F(PageBridgeTest, TaskRepliesGoToThePageOnceFromTheWorkerThatEndedThem) {
  send(R"({"id":1,"cmd":"slow","args":{"text":"done"}})");
  // The body ends on a worker, which hands the reply's script to the shell directly; the
  // shell carries it to the main thread (one hop, not two).
  ASSERT_TRUE(testing::wait_until([&] { return answer(1).has_value(); }));
  const auto settled = answer(1);
  EXPECT_TRUE(settled->ok);
  EXPECT_EQ(settled->value, "done");
  EXPECT_FALSE(settled->on_main);
  EXPECT_EQ(scripts_.count(), 1u);

  send(R"({"id":2,"cmd":"slow","args":{}})");
  const auto refused = answer(2);
  ASSERT_TRUE(refused) << "argument errors answer at once";
  EXPECT_EQ(refused->value,
            "invalid args `text` for command `slow`: command slow missing required key text");
}

TEST_F(PageBridgeTest, RepliesToCallsOfAReplacedDocumentAreDropped) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding = 0;
  {
    TaskPool tasks;
    Dispatcher dispatcher{tasks};
    dispatcher.add("hold", Mode::Task, {text_arg("text")},
                   [released, &holding](const Args& args) -> CommandResult {
                     ++holding;
                     released.wait();
                     return nlohmann::json(args.text("text"));
                   });
    PageBridge bridge{dispatcher, launcher_permissions(), platform_, channel_,
                      std::string(kPageOrigin)};
    const std::string_view page = "varnel://app/index.html";
    bridge.receive(page, R"({"id":1,"cmd":"hold","args":{"text":"old page"}})");
    // The page reloads and numbers its calls from 1 again.
    channel_.new_document();
    bridge.receive(page, R"({"id":1,"cmd":"hold","args":{"text":"new page"}})");
    // Tasks still queued when the pool ends are dropped, so both bodies must have begun.
    const bool both_holding = testing::wait_until([&] { return holding == 2; });
    release.set_value();
    ASSERT_TRUE(both_holding);
  }  // the pool waits for both bodies and their replies

  ASSERT_EQ(scripts_.count(), 1u);
  EXPECT_EQ(answer(1)->value, "new page");
}

// A call whose arrays and objects nest `depth` levels deep in all, its own object included.
std::string nested_call(std::int64_t id, std::size_t depth) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"app_version","args":)" +
         std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST_F(PageBridgeTest, AMessageThatCannotBeReadIsAnsweredWhenItsIdCanBe) {
  const std::string unreadable = "페이지 요청을 읽을 수 없습니다";
  const std::string too_deep =
      "페이지 요청의 배열과 객체가 512단계보다 깊게 중첩돼 있어 읽지 않았습니다.";
  struct Row {
    std::string message;
    std::int64_t id;
    bool ok;
    std::string answer_begins;
  };
  const Row rows[] = {
      // A lone surrogate, as the page's JSON.stringify writes it.
      {R"({"id":1,"cmd":"slow","args":{"text":"a\ud800b"}})", 1, false, unreadable},
      {R"({"id":2,"cmd":"app_version","args":{)", 2, false, unreadable},
      {R"({"id":3,"cmd":"app_version"} {"id":4})", 3, false, unreadable},
      {R"({"id":5,"cmd":"app_version","args":{"a":1,}})", 5, false, unreadable},
      {nested_call(6, 12000), 6, false, too_deep},
      {nested_call(7, 513), 7, false, too_deep},
      {nested_call(8, 512), 8, true, ""},
      // The id of a message that is only too deep is found wherever it stands.
      {R"({"cmd":"app_version","args":)" + std::string(600, '[') + std::string(600, ']') +
           R"(,"id":9})",
       9, false, too_deep},
      // Readable, but of the wrong types.
      {R"({"id":10,"cmd":"slow","args":"done"})", 10, false, "invalid args `text`"},
      {R"({"id":11,"cmd":"window|set_title","args":["x"]})", 11, false,
       "invalid args `title` for command `window|set_title`"},
      {R"({"id":12,"cmd":null,"args":{}})", 12, false, "Command  not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message.substr(0, 80));
    send(row.message);
    const auto settled = answer(row.id);
    ASSERT_TRUE(settled) << "the call is answered before receive() returns";
    EXPECT_EQ(settled->ok, row.ok) << settled->value;
    if (row.ok) continue;
    ASSERT_TRUE(settled->value.is_string());
    EXPECT_EQ(settled->value.get<std::string>().rfind(row.answer_begins, 0), 0u) << settled->value;
  }
  EXPECT_EQ(scripts_.count(), std::size(rows)) << "one answer per call";
}

TEST_F(PageBridgeTest, MessagesThatCannotBeAnsweredAreDropped) {
  for (const char* message :
       {"", "not json", "[1,2]", R"({"cmd":"app_version"})", R"({"id":"1","cmd":"app_version"})",
        R"({"id":1.5,"cmd":"x"})", R"({"id":18446744073709551615,"cmd":"app_version"})",
        R"([{"id":1,"cmd":"app_version"}])", R"({"args":{"id":1},"cmd":"app_version"})",
        R"({"cmd":"slow","args":{"text":"\ud800"},"id":1})"}) {
    send(message);
  }
  // Only the launcher's own page reaches the commands.
  for (const char* page : {"https://evil.example/", "about:blank", "", "varnel://app.evil/x",
                           "http://varnel:app@evil.example/"}) {
    send(R"({"id":9,"cmd":"app_version"})", page);
  }
  EXPECT_EQ(scripts_.count(), 0u);
}

TEST_F(PageBridgeTest, PageEventsAreRelayedToListeners) {
  send(R"({"id":1,"cmd":"event|emit","args":{"event":"ping","payload":{"n":1}}})");
  send(R"({"id":2,"cmd":"event|emit_to","args":{"target":"other","event":"ping"}})");
  ASSERT_EQ(events_.sent.size(), 1u);
  EXPECT_EQ(events_.sent[0].first, "ping");
  EXPECT_EQ(events_.sent[0].second, (nlohmann::json{{"n", 1}}));
}

}  // namespace
}  // namespace varnel
