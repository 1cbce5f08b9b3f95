/*
 * Parses a scenario file line by line into a timeline that keeps file order and a separate list of
 * replies keyed by command, trying each keyword in turn on a copy of the line.
 */
#include "scenario.hpp"

#include <fstream>
#include <iostream>

namespace {

// Strips the word and one space only on a match; otherwise rest stays intact for the next keyword
// test. A bare "print" without a space does not match.
bool take_word(std::string& rest, const std::string& word) {
  if (rest.rfind(word + " ", 0) == 0) {
    rest.erase(0, word.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

Scenario load_scenario(const std::string& path) {
  Scenario scenario;
  std::ifstream file(path);
  if (!file) {
    std::cerr << "stand-in engine: cannot read scenario " << path << "\n";
    return scenario;
  }
  std::string line;
  while (std::getline(file, line)) {
    // getline leaves the carriage return of CRLF files, which would make "deaf" fail its exact
    // comparison.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::string rest = line;
    if (line == "deaf") {
      scenario.reads_input = false;
    } else if (take_word(rest, "sleep")) {
      scenario.timeline.push_back({ScenarioStep::Kind::Sleep, {}, std::stol(rest)});
    } else if (take_word(rest, "print")) {
      scenario.timeline.push_back({ScenarioStep::Kind::Print, rest, 0});
    } else if (take_word(rest, "stderr")) {
      scenario.timeline.push_back({ScenarioStep::Kind::Stderr, {}, std::stol(rest)});
    } else if (take_word(rest, "exit")) {
      scenario.timeline.push_back({ScenarioStep::Kind::Exit, {}, std::stol(rest)});
    } else if (take_word(rest, "after")) {
      const auto space = rest.find(' ');
      // "after stop print bye" gives cmd "stop" and action "print bye", which take_word cuts to
      // "bye".
      std::string cmd = rest.substr(0, space);
      std::string action = space == std::string::npos ? "" : rest.substr(space + 1);
      if (take_word(action, "print")) scenario.reactions.emplace_back(cmd, action);
    } else {
      std::cerr << "stand-in engine: skipping scenario line: " << line << "\n";
    }
  }
  return scenario;
}
