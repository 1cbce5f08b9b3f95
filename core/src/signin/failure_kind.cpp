#include "signin/failure_kind.hpp"

#include <array>

#include "signin/signin_texts.hpp"

namespace varnel::signin {
namespace {

// The launcher's own texts, which name no account data. (The fallback codes are service
// codes by their shape.)
constexpr std::array<std::string_view, 4> kOwnTexts{texts::kTimedOut, texts::kNoGoogleCode,
                                                    texts::kNoAppleToken, texts::kNoLoopbackPort};

bool is_service_code(std::string_view text) {
  if (text.empty() || text.size() > 40 || text.front() < 'a' || text.front() > 'z') return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::string failure_kind(std::string_view error) {
  for (auto own : kOwnTexts) {
    if (error == own) return std::string(error);
  }
  if (is_service_code(error)) return std::string(error);
  return "unusable answer (the service could not be reached or its reply was not understood)";
}

}  // namespace varnel::signin
