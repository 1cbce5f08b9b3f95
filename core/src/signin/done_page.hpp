#pragma once

#include <string>
#include <string_view>

namespace varnel::signin {

// What the browser is told once the loopback listener has its redirect.
enum class DonePage {
  // The launcher holds a session.
  SignedIn,
  // The redirect carried no code or token, or the account service refused it.
  NotSignedIn,
  // The outcome was not known in time; the launcher shows it.
  Unconfirmed,
  // The launcher had stopped waiting for this sign-in (cancelled, timed out, replaced).
  Ended,
};

// The page the loopback listener answers the browser with, in the language of the request's
// Accept-Language value (one of the launcher's nine, English when none fits).
std::string oauth_done_page(std::string_view accept_language, DonePage kind = DonePage::SignedIn);

// The launcher locale the page is shown in for an Accept-Language value: its first entry's
// language ("ko", "ja", "vi", "th", "id", "ms"; Chinese as "zh-tw" for Taiwan, Hong Kong,
// Macao and Traditional script, else "zh-cn"), "en" for anything else.
std::string done_page_language(std::string_view accept_language);

}  // namespace varnel::signin
