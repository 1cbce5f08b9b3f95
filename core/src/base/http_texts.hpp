#pragma once

#include "base/page_text.hpp"

// The HTTP client's failures, as the page receives them. Apart from its own two texts, the
// client passes on the transfer library's description of what went wrong, so the rows below
// declare the beginnings of those descriptions (older and newer library versions spell some
// differently); `http_texts_test` checks them against the library this build links.
namespace varnel {

inline constexpr const char* kHttpClientUnavailable = "HTTP client could not be created";
// Followed by the JSON reader's description.
inline constexpr const char* kUndecodableBodyPrefix = "error decoding response body: ";

// The client's own names for the failures a user can do something about. Texts that end in
// ": " are followed by the transfer library's description.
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

// The page's table of this module. A new failure text gets a row here (see docs/architecture.md).
inline constexpr PageText kHttpPageTexts[] = {
    {"http.client_unavailable", kHttpClientUnavailable},
    {"http.client_unavailable", "Failed initialization", TextMatch::Prefix},
    {"http.client_unavailable", "Out of memory", TextMatch::Prefix},
    {"http.undecodable_reply", kUndecodableBodyPrefix, TextMatch::Prefix},
    {"http.dns_failed", kHttpDnsFailedPrefix, TextMatch::Prefix},
    {"http.refused", kHttpRefusedPrefix, TextMatch::Prefix},
    {"http.tls_failed", kHttpTlsFailedPrefix, TextMatch::Prefix},
    {"http.stalled", kHttpStalledPrefix, TextMatch::Prefix},
    {"http.insecure_redirect", kHttpInsecureRedirect},
    {"http.plain_refused", kHttpPlainRefused, TextMatch::Prefix},
    {"http.cancelled", kHttpCancelled},
    {"http.status", kHttpStatusPrefix, TextMatch::Prefix},
    {"http.bad_address", "Unsupported protocol", TextMatch::Prefix},
    {"http.bad_address", "URL using bad/illegal format", TextMatch::Prefix},
    {"http.cannot_resolve", "Couldn't resolve", TextMatch::Prefix},
    {"http.cannot_resolve", "Could not resolve", TextMatch::Prefix},
    {"http.cannot_connect", "Couldn't connect to server", TextMatch::Prefix},
    {"http.cannot_connect", "Could not connect to server", TextMatch::Prefix},
    {"http.too_many_redirects", "Number of redirects hit maximum amount", TextMatch::Prefix},
    {"http.timed_out", "Timeout was reached", TextMatch::Prefix},
    {"http.timed_out", "Operation timed out", TextMatch::Prefix},
    {"http.insecure", "SSL ", TextMatch::Prefix},
    {"http.insecure", "TLS ", TextMatch::Prefix},
    {"http.insecure", "Peer certificate", TextMatch::Prefix},
    {"http.insecure", "Problem with the local SSL certificate", TextMatch::Prefix},
    {"http.insecure", "Problem with the SSL CA cert", TextMatch::Prefix},
    {"http.insecure", "Couldn't use specified SSL cipher", TextMatch::Prefix},
    {"http.insecure", "Could not use specified SSL cipher", TextMatch::Prefix},
    {"http.insecure", "Requested SSL level failed", TextMatch::Prefix},
    {"http.insecure", "Issuer check against peer certificate failed", TextMatch::Prefix},
    {"http.dropped", "Weird server reply", TextMatch::Prefix},
    {"http.dropped", "Transferred a partial file", TextMatch::Prefix},
    {"http.dropped", "Server returned nothing", TextMatch::Prefix},
    {"http.dropped", "Failed sending data to the peer", TextMatch::Prefix},
    {"http.dropped", "Send failure", TextMatch::Prefix},
    {"http.dropped", "Failure when receiving data from the peer", TextMatch::Prefix},
    {"http.dropped", "Recv failure", TextMatch::Prefix},
    {"http.dropped", "Error in the HTTP2 framing layer", TextMatch::Prefix},
    {"http.dropped", "Stream error in the HTTP/2 framing layer", TextMatch::Prefix},
    {"http.dropped", "HTTP/3 error", TextMatch::Prefix},
    {"http.dropped", "QUIC connection error", TextMatch::Prefix},
    {"http.dropped", "Failed writing received data", TextMatch::Prefix},
    {"http.dropped", "Unrecognized or bad HTTP Content or Transfer-Encoding", TextMatch::Prefix},
};

// Not for the page on its own: the end of a stall's text.
inline constexpr const char* kHttpStalledSuffix = "초 동안 받은 데이터가 없습니다.";

}  // namespace varnel
