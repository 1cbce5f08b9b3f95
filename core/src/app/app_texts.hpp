#pragma once

#include <string_view>

#include "base/page_text.hpp"

// The texts the launcher's own layer shows or answers with. The Korean ones stay Korean in
// every page language; the command errors are patterns whose "{}" take names and keys.
namespace varnel::texts {

// A call of a name that is neither a launcher command nor a platform command the shell knows.
inline constexpr std::string_view kCommandNotFound = "Command {} not found";
// A platform command outside the page's permission set.
inline constexpr std::string_view kCommandNotAllowed = "Command {} not allowed by ACL";
// A bad argument: key, command, then a reason (kExpectedString).
inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingKey = "command {} missing required key {}";
// A page message whose id could be read but not the rest: the byte where it stops being JSON.
inline constexpr std::string_view kPageMessageUnreadable =
    "페이지 요청을 읽을 수 없습니다 ({}번째 바이트부터 JSON이 아닙니다).";
// A page message nested deeper than the limit, which is read no further.
inline constexpr std::string_view kPageMessageTooDeep =
    "페이지 요청의 배열과 객체가 {}단계보다 깊게 중첩돼 있어 읽지 않았습니다.";

// The page's table of this layer's failure texts. A new failure text gets a row here (see
// docs/architecture.md).
inline constexpr PageText kAppPageTexts[] = {
    {"app.command_not_found", kCommandNotFound, TextMatch::Pattern},
    {"app.command_not_allowed", kCommandNotAllowed, TextMatch::Pattern},
    {"app.invalid_args", kInvalidArgs, TextMatch::Pattern},
    {"app.missing_key", kMissingKey, TextMatch::Pattern},
    {"app.page_message_unreadable", kPageMessageUnreadable, TextMatch::Pattern},
    {"app.page_message_too_deep", kPageMessageTooDeep, TextMatch::Pattern},
};

// Not for the page as failures of their own: the window and the tray, and the reasons that
// fill kInvalidArgs.
inline constexpr std::string_view kWindowTitle = "VARNEL 런처";
inline constexpr std::string_view kTrayTooltip = "VARNEL \u2014 백그라운드 실행 중";
inline constexpr std::string_view kTrayShow = "런처 열기";
inline constexpr std::string_view kTrayRestart = "다시 시작";
inline constexpr std::string_view kTrayQuit = "종료";
inline constexpr std::string_view kExpectedString = "expected a string";
inline constexpr std::string_view kUnknownLanguage = "not one of the page's language codes";

}  // namespace varnel::texts
