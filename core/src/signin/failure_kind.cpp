/*
 * Reduces an error text to a loggable kind by asking the sign-in, account-service and HTTP tables
 * in that order; the first match supplies the code, and the input itself is returned only if
 * is_service_code accepts it.
 */
#include "signin/failure_kind.hpp"

#include <span>

#include "base/http_texts.hpp"
#include "signin/signin_texts.hpp"

namespace varnel::signin {
namespace {

bool is_service_code(std::string_view text) {
  // Digits, spaces, capitals and a leading underscore disqualify a text, as does a 41st character.
  if (text.empty() || text.size() > 40 || text.front() < 'a' || text.front() > 'z') return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::string failure_kind(std::string_view error) {
  for (std::span<const PageText> table : {std::span<const PageText>(texts::kSigninPageTexts),
                                          std::span<const PageText>(texts::kServicePageTexts),
                                          std::span<const PageText>(kHttpPageTexts)}) {
    if (auto code = text_code(table, error)) return std::string(*code);
  }
  if (is_service_code(error)) return std::string(error);
  return "unusable answer (the service could not be reached or its reply was not understood)";
}

}  // namespace varnel::signin
