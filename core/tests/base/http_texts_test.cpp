#include <curl/curl.h>
#include <gtest/gtest.h>

#include "base/http_texts.hpp"

namespace varnel {
namespace {

// The HTTP client passes on the transfer library's descriptions; the page recognises them by
// the beginnings its table declares. This pins those beginnings to the library this build links,
// so a library whose wording moved fails here instead of reaching users untranslated.
TEST(HttpTexts, TheLinkedLibrarysDescriptionsFallUnderTheirDeclaredKinds) {
  struct Case {
    CURLcode code;
    std::string_view kind;
  };
  const Case cases[] = {
      {CURLE_FAILED_INIT, "http.client_unavailable"},
      {CURLE_OUT_OF_MEMORY, "http.client_unavailable"},
      {CURLE_UNSUPPORTED_PROTOCOL, "http.bad_address"},
      {CURLE_URL_MALFORMAT, "http.bad_address"},
      {CURLE_COULDNT_RESOLVE_PROXY, "http.cannot_resolve"},
      {CURLE_COULDNT_RESOLVE_HOST, "http.cannot_resolve"},
      {CURLE_COULDNT_CONNECT, "http.cannot_connect"},
      {CURLE_TOO_MANY_REDIRECTS, "http.too_many_redirects"},
      {CURLE_OPERATION_TIMEDOUT, "http.timed_out"},
      {CURLE_SSL_CONNECT_ERROR, "http.insecure"},
      {CURLE_PEER_FAILED_VERIFICATION, "http.insecure"},
      {CURLE_SSL_CERTPROBLEM, "http.insecure"},
      {CURLE_SSL_CIPHER, "http.insecure"},
      {CURLE_SSL_CACERT_BADFILE, "http.insecure"},
      {CURLE_USE_SSL_FAILED, "http.insecure"},
      {CURLE_SSL_ISSUER_ERROR, "http.insecure"},
      {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "http.insecure"},
      {CURLE_SSL_INVALIDCERTSTATUS, "http.insecure"},
      {CURLE_WEIRD_SERVER_REPLY, "http.dropped"},
      {CURLE_PARTIAL_FILE, "http.dropped"},
      {CURLE_GOT_NOTHING, "http.dropped"},
      {CURLE_SEND_ERROR, "http.dropped"},
      {CURLE_RECV_ERROR, "http.dropped"},
      {CURLE_HTTP2, "http.dropped"},
      {CURLE_HTTP2_STREAM, "http.dropped"},
      {CURLE_HTTP3, "http.dropped"},
      {CURLE_QUIC_CONNECT_ERROR, "http.dropped"},
      {CURLE_WRITE_ERROR, "http.dropped"},
      {CURLE_BAD_CONTENT_ENCODING, "http.dropped"},
  };
  for (const auto& c : cases) {
    // The client adds the library's detail after ": ".
    const std::string failure = std::string(curl_easy_strerror(c.code)) + ": detail";
    SCOPED_TRACE(failure);
    EXPECT_EQ(text_code(kHttpPageTexts, failure), c.kind);
  }
}

}  // namespace
}  // namespace varnel
