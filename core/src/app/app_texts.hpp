#pragma once

#include <string_view>

// The texts the launcher's own layer shows or answers with. The Korean ones stay Korean in
// every page language; the command errors are patterns whose "{}" take names and keys.
namespace varnel::texts {

inline constexpr std::string_view kWindowTitle = "VARNEL 런처";
inline constexpr std::string_view kTrayTooltip = "VARNEL \u2014 백그라운드 실행 중";
inline constexpr std::string_view kTrayShow = "런처 열기";
inline constexpr std::string_view kTrayRestart = "다시 시작";
inline constexpr std::string_view kTrayQuit = "종료";

// A call of a name that is neither a launcher command nor a platform command the shell knows.
inline constexpr std::string_view kCommandNotFound = "Command {} not found";
// A platform command outside the page's permission set.
inline constexpr std::string_view kCommandNotAllowed = "Command {} not allowed by ACL";
// A bad argument: key, command, then one of the reasons below.
inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingKey = "command {} missing required key {}";
inline constexpr std::string_view kExpectedString = "expected a string";
inline constexpr std::string_view kUnknownLanguage = "not one of the page's language codes";

}  // namespace varnel::texts
