// kestrove-desk, development stand-in. Speaks the engine's line protocol well enough to
// drive the launcher in development and tests: one JSON object per line in each direction.
//
//   kestrove-desk --headless [--scenario FILE]
//   kestrove-desk --stand-in     prints what it is and ends (so does any copy of it: the text
//                                is in the executable, where scripts/release looks for it)
//
// Environment (the launcher starts the engine with --headless only):
//   KESTROVE_STANDIN_SCENARIO=FILE  scripted output, see scenario.hpp
//   KESTROVE_STANDIN_RECORD=FILE    append every line received on standard input, as received
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "scenario.hpp"

namespace {

using nlohmann::json;

// Tells this program apart from the real engine, also without running it.
constexpr char kStandInMark[] = "kestrove-desk development stand-in";

std::mutex output_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << '\n' << std::flush;
}

void print_event(const json& event) { print_line(event.dump()); }

struct Workspace {
  const char* id;
  const char* name;
  const char* locale;
};

constexpr Workspace kWorkspaces[] = {
    {"org-ko", "바르넬 연구소", "ko"},
    {"org-en", "Varnel Labs", "en"},
    {"org-ja", "ヴァーネル東京", "ja"},
    {"org-vi", "Varnel Việt Nam", "vi"},
};

struct EngineSession {
  bool logged_in = false;
  std::string email;
  std::string name;
  std::string org_id = kWorkspaces[0].id;
  std::string org_name = kWorkspaces[0].name;
  std::string org_locale = kWorkspaces[0].locale;
  std::string root;

  json status() const {
    json event{{"evt", "status"}};
    if (!logged_in) return event;
    event.update({{"loggedIn", true},
                  {"email", email},
                  {"name", name},
                  {"orgId", org_id},
                  {"orgName", org_name},
                  {"orgLocale", org_locale},
                  {"root", root}});
    return event;
  }
};

std::string default_root() {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/VARNEL";
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string text_or_empty(const json& message, const char* key) {
  auto found = message.find(key);
  return found != message.end() && found->is_string() ? found->get<std::string>() : "";
}

// Returns false when the engine should end.
bool handle(const json& message, EngineSession& session) {
  const std::string cmd = text_or_empty(message, "cmd");
  if (cmd == "session") {
    session.logged_in = !text_or_empty(message, "jwt").empty();
    session.email = text_or_empty(message, "email");
    session.name = text_or_empty(message, "name");
    if (session.root.empty()) session.root = default_root();
    print_event(session.status());
  } else if (cmd == "listOrgs") {
    json orgs = json::array();
    for (const auto& w : kWorkspaces)
      orgs.push_back({{"id", w.id}, {"name", w.name}, {"locale", w.locale}});
    print_event({{"evt", "orgSelect"}, {"orgs", orgs}});
  } else if (cmd == "selectOrg") {
    session.org_id = text_or_empty(message, "orgId");
    session.org_name = text_or_empty(message, "orgName");
    session.org_locale = text_or_empty(message, "orgLocale");
    print_event(session.status());
  } else if (cmd == "setRoot") {
    const std::string path = text_or_empty(message, "path");
    if (is_folder(path)) {
      session.root = path;
      print_event({{"evt", "rootChanged"}, {"ok", true}});
      print_event(session.status());
    } else {
      print_event({{"evt", "rootChanged"}, {"ok", false}, {"error", "not a folder: " + path}});
    }
  } else if (cmd == "logout") {
    session = EngineSession{};
    print_event(session.status());
  } else if (cmd == "retry") {
    print_event(session.status());
  } else if (cmd == "quit") {
    return false;
  }
  return true;
}

void run_timeline(const Scenario& scenario) {
  for (const auto& step : scenario.timeline) {
    switch (step.kind) {
      case ScenarioStep::Kind::Sleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.number));
        break;
      case ScenarioStep::Kind::Print:
        print_line(step.text);
        break;
      case ScenarioStep::Kind::Stderr: {
        const std::string noise(static_cast<std::size_t>(step.number), 'x');
        std::cerr << noise << std::flush;
        break;
      }
      case ScenarioStep::Kind::Exit:
        std::_Exit(static_cast<int>(step.number));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario_path;
  if (const char* from_env = std::getenv("KESTROVE_STANDIN_SCENARIO")) scenario_path = from_env;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scenario" && i + 1 < argc) scenario_path = argv[++i];
    if (arg == "--stand-in") {
      std::cout << kStandInMark << std::endl;
      return 0;
    }
  }
  std::ofstream record;
  if (const char* record_path = std::getenv("KESTROVE_STANDIN_RECORD")) {
    record.open(record_path, std::ios::app | std::ios::binary);
  }

  const Scenario scenario = scenario_path.empty() ? Scenario{} : load_scenario(scenario_path);
  EngineSession session;
  print_event(session.status());
  std::thread(run_timeline, scenario).detach();
  if (!scenario.reads_input) {
    for (;;) ::pause();
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (record.is_open()) record << line << '\n' << std::flush;
    auto message = json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) continue;
    for (const auto& [cmd, reaction] : scenario.reactions) {
      if (text_or_empty(message, "cmd") == cmd) print_line(reaction);
    }
    if (!handle(message, session)) break;
  }
  // "quit" or end of input: end without waiting for the scenario.
  std::cout.flush();
  std::_Exit(0);
}
