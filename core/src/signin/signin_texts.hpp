#pragma once

// The texts the sign-in commands fail with, when the account service gave none of its own.
// The page shows them after a translated prefix and never translates them, so its error
// mapping follows this list.
namespace varnel::signin::texts {

// Browser sign-ins (Google and Apple).
inline constexpr const char* kTimedOut = "로그인 시간이 초과됐습니다.";
inline constexpr const char* kNoGoogleCode = "인증 코드를 받지 못했습니다.";
inline constexpr const char* kNoAppleToken = "인증 정보를 받지 못했습니다.";
// The user cancelled the browser sign-in, or began another one.
inline constexpr const char* kCancelled = "로그인을 취소했습니다.";
inline constexpr const char* kSuperseded = "새 로그인을 시작해 이전 로그인을 끝냈습니다.";
inline constexpr const char* kNoLoopbackPort = "loopback 주소 실패";
// The start of a Google exchange failure when the service gave no "error" text.
inline constexpr const char* kGoogleLoginFailed = "로그인 실패";
inline constexpr const char* kAppleNotConfigured = "apple_not_configured";
inline constexpr const char* kAppleLoginFailed = "apple_login_failed";

// Account service calls, when the reply carries no "error" text.
inline constexpr const char* kRequestFailed = "request_failed";
inline constexpr const char* kVerifyFailed = "verify_failed";
inline constexpr const char* kLoginFailed = "login_failed";

}  // namespace varnel::signin::texts
