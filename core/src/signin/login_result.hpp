#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varnel::signin {

// The member `key` of a JSON object when it is a text; none for any other type or shape.
std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key);

// The session a successful sign-in returns to the page: "jwt", "name", "email", and
// "passwordSet" when asked for. The reply's "jwt" must be a text.
nlohmann::json login_result(const nlohmann::json& reply, bool with_password_set);

}  // namespace varnel::signin
