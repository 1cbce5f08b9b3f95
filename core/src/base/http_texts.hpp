#pragma once

#include "base/page_text.hpp"

// The HTTP client's failures, as the page receives them. Each text is the client's own; where
// it ends in ": " the network library's description of the cause follows, for the details.
namespace varnel {

inline constexpr const char* kHttpClientUnavailable = "HTTP client could not be created";
// Followed by the JSON reader's description.
inline constexpr const char* kUndecodableBodyPrefix = "error decoding response body: ";

// The failures a user can do something about.
inline constexpr const char* kHttpDnsFailedPrefix = "서버 주소를 찾지 못했습니다 (DNS): ";
inline constexpr const char* kHttpRefusedPrefix = "서버가 연결을 거부했습니다: ";
inline constexpr const char* kHttpTlsFailedPrefix = "보안 연결(TLS)을 맺지 못했습니다: ";
// Followed by the number of seconds and kHttpStalledSuffix.
inline constexpr const char* kHttpStalledPrefix = "서버가 응답을 멈췄습니다 — ";
inline constexpr const char* kHttpInsecureRedirect =
    "https 주소가 http 주소로 넘기려 해서 거부했습니다.";
inline constexpr const char* kHttpPlainRefused =
    "http 주소는 이 빌드에서 쓸 수 없습니다 (https만): ";
inline constexpr const char* kHttpCancelled = "다운로드를 취소했습니다.";
// An error status is named as "HTTP <code> <reason>", e.g. "HTTP 404 Not Found".
inline constexpr const char* kHttpStatusPrefix = "HTTP ";
// The rest, each followed by the detail.
inline constexpr const char* kHttpBadAddressPrefix = "not a usable http or https address: ";
inline constexpr const char* kHttpCannotConnectPrefix = "no connection to the server: ";
inline constexpr const char* kHttpTimedOutPrefix = "no answer within the time limit: ";
inline constexpr const char* kHttpTooManyRedirects = "more than 10 redirects";
inline constexpr const char* kHttpDroppedPrefix =
    "the connection broke before the whole answer came: ";
inline constexpr const char* kHttpNotHttpPrefix = "the server's answer is not HTTP: ";

// The page's table of this module. A new failure text gets a row here (see docs/architecture.md).
inline constexpr PageText kHttpPageTexts[] = {
    {"http.client_unavailable", kHttpClientUnavailable},
    {"http.undecodable_reply", kUndecodableBodyPrefix, TextMatch::Prefix},
    {"http.dns_failed", kHttpDnsFailedPrefix, TextMatch::Prefix},
    {"http.refused", kHttpRefusedPrefix, TextMatch::Prefix},
    {"http.tls_failed", kHttpTlsFailedPrefix, TextMatch::Prefix},
    {"http.stalled", kHttpStalledPrefix, TextMatch::Prefix},
    {"http.insecure_redirect", kHttpInsecureRedirect},
    {"http.plain_refused", kHttpPlainRefused, TextMatch::Prefix},
    {"http.cancelled", kHttpCancelled},
    {"http.status", kHttpStatusPrefix, TextMatch::Prefix},
    {"http.bad_address", kHttpBadAddressPrefix, TextMatch::Prefix},
    {"http.cannot_connect", kHttpCannotConnectPrefix, TextMatch::Prefix},
    {"http.timed_out", kHttpTimedOutPrefix, TextMatch::Prefix},
    {"http.too_many_redirects", kHttpTooManyRedirects},
    {"http.dropped", kHttpDroppedPrefix, TextMatch::Prefix},
    {"http.dropped", kHttpNotHttpPrefix, TextMatch::Prefix},
};

// Not for the page on its own: the end of a stall's text.
inline constexpr const char* kHttpStalledSuffix = "초 동안 받은 데이터가 없습니다.";

}  // namespace varnel
