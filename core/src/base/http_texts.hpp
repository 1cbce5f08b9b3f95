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

// The page's table of this module. A new failure text gets a row here (see docs/architecture.md).
inline constexpr PageText kHttpPageTexts[] = {
    {"http.client_unavailable", kHttpClientUnavailable},
    {"http.client_unavailable", "Failed initialization", TextMatch::Prefix},
    {"http.client_unavailable", "Out of memory", TextMatch::Prefix},
    {"http.undecodable_reply", kUndecodableBodyPrefix, TextMatch::Prefix},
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

}  // namespace varnel
