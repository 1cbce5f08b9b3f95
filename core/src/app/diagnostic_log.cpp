#include "app/diagnostic_log.hpp"

#include <cstdlib>
#include <iostream>

#include "base/log.hpp"
#include "base/log_file.hpp"

namespace varnel {

void install_diagnostic_log() {
  const auto location =
      log::default_log_location([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });
  if (!location) {
    std::cerr << "VARNEL: no diagnostic log: HOME is not set\n";
    return;
  }
  auto sink = log::open_file_sink({.location = *location});
  if (!sink) {
    std::cerr << "VARNEL: no diagnostic log: " << sink.error() << "\n";
    return;
  }
  log::set_sink(std::move(sink).value());
}

}  // namespace varnel
