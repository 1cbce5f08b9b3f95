/*
 * Reads a service's JSON reply tolerantly, so that missing or wrongly typed members become empty
 * texts or false instead of exceptions.
 */
#include "signin/login_result.hpp"

namespace varnel::signin {

std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

nlohmann::json login_result(const nlohmann::json& reply, bool with_password_set) {
  // Stands in for a missing user, so text_member finds no object and name and email become empty.
  // Being static, it outlives the reference bound to it.
  static const nlohmann::json no_user = nullptr;
  const auto user = reply.find("user");
  const nlohmann::json& user_value = user == reply.end() ? no_user : *user;
  nlohmann::json result = {
      {"jwt", text_member(reply, "jwt").value_or("")},
      {"name", text_member(user_value, "name").value_or("")},
      {"email", text_member(user_value, "email").value_or("")},
  };
  if (with_password_set) {
    const auto flag = reply.find("password_set");
    result["passwordSet"] = flag != reply.end() && flag->is_boolean() && flag->get<bool>();
  }
  return result;
}

}  // namespace varnel::signin
