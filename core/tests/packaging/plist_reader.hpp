#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace varnel::testing {

// Reads an XML property list strictly: a well-formed document whose root is <plist> holding
// one value; dict, array, string, integer, true and false become JSON. Anything else (other
// value kinds, a key without a value, a repeated key, stray text) is an error, so a malformed
// Info.plist fails the test instead of being half-read.
Result<nlohmann::json> read_plist(const std::filesystem::path& file);

}  // namespace varnel::testing
