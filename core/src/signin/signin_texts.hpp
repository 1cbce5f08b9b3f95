#pragma once

#include "base/page_text.hpp"

// The texts the sign-in commands fail with, when the account service gave none of its own, and
// the account service's own error words that the launcher passes on. The page maps both
// tables at the end to sentences of its own; the texts themselves stay as they are.
namespace varnel::signin::texts {

// Browser sign-ins (Google and Apple).
inline constexpr const char* kTimedOut = "로그인 시간이 초과됐습니다.";
inline constexpr const char* kNoGoogleCode = "인증 코드를 받지 못했습니다.";
inline constexpr const char* kNoAppleToken = "인증 정보를 받지 못했습니다.";
// The user cancelled the browser sign-in, or began another one.
inline constexpr const char* kCancelled = "로그인을 취소했습니다.";
inline constexpr const char* kSuperseded = "새 로그인을 시작해 이전 로그인을 끝냈습니다.";
inline constexpr const char* kNoLoopbackPort = "loopback 주소 실패";
// Followed by the system's description of why the loopback listener failed.
inline constexpr const char* kLoopbackListenerPrefix = "loopback listener: ";
// The start of a Google exchange failure when the service gave no "error" text.
inline constexpr const char* kGoogleLoginFailed = "로그인 실패";
inline constexpr const char* kAppleNotConfigured = "apple_not_configured";
inline constexpr const char* kAppleLoginFailed = "apple_login_failed";

// Account service calls, when the reply carries no "error" text.
inline constexpr const char* kRequestFailed = "request_failed";
inline constexpr const char* kVerifyFailed = "verify_failed";
inline constexpr const char* kLoginFailed = "login_failed";

// The page's table of this module's own texts. A new failure text gets a row here (see
// docs/architecture.md).
inline constexpr PageText kSigninPageTexts[] = {
    {"signin.timed_out", kTimedOut},
    {"signin.no_google_code", kNoGoogleCode},
    {"signin.no_apple_token", kNoAppleToken},
    {"signin.cancelled", kCancelled},
    {"signin.superseded", kSuperseded},
    {"signin.no_loopback_port", kNoLoopbackPort},
    {"signin.loopback_listener", kLoopbackListenerPrefix, TextMatch::Prefix},
    // Alone, or followed by " [status] " and what Google said.
    {"signin.google_login_failed", kGoogleLoginFailed, TextMatch::Prefix},
    {"signin.apple_not_configured", kAppleNotConfigured},
    {"signin.apple_login_failed", kAppleLoginFailed},
    {"signin.request_failed", kRequestFailed},
    {"signin.verify_failed", kVerifyFailed},
    {"signin.login_failed", kLoginFailed},
};

// The account service's error words ("error" of its replies), passed on unchanged. A word the
// service adds gets a row here.
inline constexpr PageText kServicePageTexts[] = {
    {"service.invalid_request", "invalid_request"},
    {"service.invalid_email", "invalid_email"},
    {"service.weak_password", "weak_password"},
    {"service.invalid_code", "invalid_code"},
    {"service.invalid_pw_claim", "invalid_pw_claim"},
    {"service.no_account", "no_account"},
    {"service.no_password", "no_password"},
    {"service.invalid_password", "invalid_password"},
    // Alone, or followed by " [status] " and what Google said.
    {"service.google_exchange_failed", "google_exchange_failed", TextMatch::Prefix},
    {"service.invalid_mode", "invalid_mode"},
    {"service.invalid_port", "invalid_port"},
    {"service.invalid_ott", "invalid_ott"},
};

}  // namespace varnel::signin::texts
