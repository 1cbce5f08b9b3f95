#pragma once

// The texts of the HTTP client's own failure kinds. The page recognises each by its wording,
// so they are one place apart from the client's code. Texts that end in ": " are followed by
// the client library's description.
namespace varnel {

inline constexpr const char* kHttpDnsFailedPrefix = "서버 주소를 찾지 못했습니다 (DNS): ";
inline constexpr const char* kHttpRefusedPrefix = "서버가 연결을 거부했습니다: ";
inline constexpr const char* kHttpTlsFailedPrefix = "보안 연결(TLS)을 맺지 못했습니다: ";
// Followed by the number of seconds and kHttpStalledSuffix.
inline constexpr const char* kHttpStalledPrefix = "서버가 응답을 멈췄습니다 — ";
inline constexpr const char* kHttpStalledSuffix = "초 동안 받은 데이터가 없습니다.";
inline constexpr const char* kHttpInsecureRedirect =
    "https 주소가 http 주소로 넘기려 해서 거부했습니다.";
inline constexpr const char* kHttpPlainRefused =
    "http 주소는 이 빌드에서 쓸 수 없습니다 (https만): ";
inline constexpr const char* kHttpCancelled = "다운로드를 취소했습니다.";
// An error status is named as "HTTP <code> <reason>", e.g. "HTTP 404 Not Found".
inline constexpr const char* kHttpStatusPrefix = "HTTP ";

}  // namespace varnel
