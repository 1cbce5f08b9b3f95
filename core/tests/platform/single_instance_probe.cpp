// A stand-in launcher for the single-instance tests: takes the guard like the launcher and
// reports what happened, so tests can run several real processes against one guard folder.
//
//   single_instance_probe FOLDER NAME WAIT_MS REPORT [ARGS...]
//
// FOLDER "-" stands for the guard folder the launcher would choose for NAME. Prints
// "primary", "handed-over" or "failed: <why>" as its first line, after a line "waiting"
// when the running instance has not answered within WAIT_MS. A primary then
// appends one JSON line per hand-over to REPORT and reads commands from standard input until
// it closes. The first word is also appended to REPORT.outcome. Commands:
//   restart   give up the guard and start "FOLDER NAME WAIT_MS REPORT.next" detached
//   child     start a long-lived child process (it must inherit neither lock nor socket)
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/single_instance.hpp"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: single_instance_probe FOLDER NAME WAIT_MS REPORT [ARGS...]\n";
    return 2;
  }
  using varnel::platform::SingleInstance;
  const std::string report = argv[4];
  std::mutex report_mutex;
  std::filesystem::path folder = argv[1];
  if (folder == "-") {
    auto chosen = varnel::platform::private_runtime_folder(argv[2]);
    if (!chosen) {
      std::cout << "failed: " << chosen.error() << std::endl;
      return 3;
    }
    folder = chosen.value();
  }
  auto acquired = SingleInstance::acquire(
      {.folder = folder,
       .name = argv[2],
       .wait = std::chrono::milliseconds(std::stoi(argv[3])),
       .still_waiting =
           [said = false]() mutable {
             if (!said) std::cout << "waiting" << std::endl;
             said = true;
             return true;
           }},
      {.args = std::vector<std::string>(argv + 5, argv + argc),
       .cwd = std::filesystem::current_path().string()},
      [&](const varnel::platform::LaunchRequest& request) {
        std::lock_guard lock(report_mutex);
        std::ofstream out(report, std::ios::app);
        out << nlohmann::json{{"args", request.args}, {"cwd", request.cwd}}.dump() << std::endl;
      });
  const char* outcome = acquired.outcome == SingleInstance::Outcome::Primary      ? "primary"
                        : acquired.outcome == SingleInstance::Outcome::HandedOver ? "handed-over"
                                                                                  : "failed";
  std::ofstream(report + ".outcome", std::ios::app) << outcome << std::endl;
  switch (acquired.outcome) {
    case SingleInstance::Outcome::HandedOver:
      std::cout << "handed-over" << std::endl;
      return 0;
    case SingleInstance::Outcome::GaveUp:
    case SingleInstance::Outcome::Failed:
      std::cout << "failed: " << acquired.detail << std::endl;
      return 3;
    case SingleInstance::Outcome::Primary:
      std::cout << "primary" << std::endl;
      break;
  }
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "restart") {
      acquired.guard->release();
      auto self = varnel::platform::current_executable();
      auto started = varnel::platform::spawn_detached(
          self.value().string(), {argv[1], argv[2], argv[3], report + ".next"});
      std::cout << (started ? "restarted" : "restart failed") << std::endl;
    } else if (command == "child") {
      // A plain posix_spawn with no file actions: the child gets every inheritable descriptor.
      pid_t pid = -1;
      const char* child_argv[] = {"sleep", "120", nullptr};
      const int error = ::posix_spawnp(&pid, "sleep", nullptr, nullptr,
                                       const_cast<char* const*>(child_argv), environ);
      std::cout << (error == 0 ? "child " + std::to_string(pid) : "child failed") << std::endl;
    }
  }
  return 0;
}
