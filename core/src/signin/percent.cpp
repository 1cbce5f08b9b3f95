#include "signin/percent.hpp"

#include <curl/curl.h>

#include <climits>
#include <memory>
#include <new>

namespace varnel::signin {
namespace {

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

// curl's escape functions take an int length; a text longer than that is a programming fault.
int curl_length(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long");
  return static_cast<int>(text.size());
}

}  // namespace

std::string percent_encode(std::string_view text) {
  if (text.empty()) return {};
  // curl ignores the handle for escaping, so no easy handle is made per call.
  const CurlText escaped(curl_easy_escape(nullptr, text.data(), curl_length(text)));
  if (!escaped) throw std::bad_alloc();
  return escaped.get();
}

std::string percent_decode(std::string_view text) {
  if (text.empty()) return {};
  int length = 0;
  const CurlText decoded(curl_easy_unescape(nullptr, text.data(), curl_length(text), &length));
  if (!decoded) throw std::bad_alloc();
  // The decoded bytes may hold a NUL, so the length curl reports is what counts.
  return std::string(decoded.get(), static_cast<std::size_t>(length));
}

}  // namespace varnel::signin
