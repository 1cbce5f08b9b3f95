/*
 * Stores one call's checked arguments by key and hands them to command bodies, telling a missing
 * key, which throws, from a key stored without a value.
 */
#include "base/command.hpp"

#include <stdexcept>

namespace varnel {

// A key stored as none throws here as well; optional() accepts it.
const std::string& Args::text(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end() || !found->second) {
    throw std::logic_error("command body read an argument it did not declare as text");
  }
  return *found->second;
}

const std::optional<std::string>& Args::optional(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end()) {
    throw std::logic_error("command body read an argument it did not declare");
  }
  return found->second;
}

nlohmann::json Args::optional_json(std::string_view key) const {
  const auto& value = optional(key);
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void Args::set(std::string key, std::optional<std::string> value) {
  values_.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace varnel
