#pragma once

#include <string>
#include <vector>

// A scenario lets tests and demos make the stand-in engine print anything, when they choose:
//   sleep <ms>                  wait before the next step
//   print <raw line>            print the line as it stands (garbage and all)
//   stderr <count>              write <count> bytes of noise to standard error
//   exit <status>               end the process
//   after <cmd> print <line>    print the line each time a message with that cmd arrives
//   deaf                        never read standard input (its pipe fills up); run until killed
// Blank lines and lines starting with '#' are skipped.
struct ScenarioStep {
  enum class Kind { Sleep, Print, Stderr, Exit } kind;
  std::string text;
  long number = 0;
};

struct Scenario {
  std::vector<ScenarioStep> timeline;
  std::vector<std::pair<std::string, std::string>> reactions;  // cmd -> raw line
  bool reads_input = true;
};

// Reads a scenario file; unknown lines are reported on standard error and skipped.
Scenario load_scenario(const std::string& path);
