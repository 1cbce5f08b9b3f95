#include "app/diagnostic_log.hpp"

#include <cstdlib>
#include <iostream>

#include "base/log.hpp"
#include "base/log_file.hpp"
#include "platform/log_location.hpp"

namespace varnel {

void install_diagnostic_log() {
  const auto location =
      platform::default_log_location([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });
  // Without a file of its own the log goes to standard error, which says once why.
  if (!location) {
    std::cerr << "VARNEL: diagnostic log on standard error only: HOME is not set\n";
    log::set_sink(log::standard_error_sink());
    return;
  }
  auto sink = log::open_file_sink({.location = *location});
  if (!sink) {
    std::cerr << "VARNEL: diagnostic log on standard error only: " << sink.error() << "\n";
    log::set_sink(log::standard_error_sink());
    return;
  }
  log::set_sink(std::move(sink).value());
}

}  // namespace varnel
