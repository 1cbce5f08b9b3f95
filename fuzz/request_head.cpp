// A request head as a browser (or anything else on this machine) sends it to the loopback
// listener, with the query values the sign-in reads, their percent-decoding and the done
// page's language.
#include "signin/request_head.hpp"
#include "check.hpp"
#include "signin/done_page.hpp"
#include "signin/percent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace varnel::signin;
  const std::string_view bytes = varnel::fuzz::as_text(data, size);
  varnel::fuzz::require(percent_decode(percent_encode(bytes)) == bytes,
                        "percent-decoding undoes percent-encoding");
  varnel::fuzz::require(percent_decode(bytes).size() <= bytes.size(),
                        "percent-decoding never lengthens text");

  const auto request = parse_request_head(bytes);
  if (!request) return 0;
  const std::string language = done_page_language(request->accept_language);
  varnel::fuzz::require(language == "en" || language == "ko" || language == "ja" ||
                            language == "zh-tw" || language == "zh-cn" || language == "vi" ||
                            language == "th" || language == "id" || language == "ms",
                        "the done page speaks one of the launcher's languages");
  for (const char* key : {"code", "ott", "state", "error"}) {
    if (const auto value = query_value(request->target, key)) {
      varnel::fuzz::require(request->target.find(*value) != std::string::npos,
                            "a query value is taken from the target as it stood");
      (void)percent_decode(*value);
    }
  }
  return 0;
}
