/*
 * Carries out the Google and Apple sign-ins that pass through the user's browser. Both start an
 * attempt first, because the address they open contains its port, then wait for the redirect and
 * trade its value for a session at the account service. The last step is finish(): it tells the
 * browser the outcome, and a refusal there discards the session because the attempt was ended
 * meanwhile. Google binds the code to a verifier kept in this process; Apple first asks the
 * service whether it is configured and later trades a one-time token.
 */
#include "signin/browser_signin.hpp"

#include "signin/login_result.hpp"
#include "signin/percent.hpp"
#include "signin/pkce.hpp"
#include "signin/signin_texts.hpp"

namespace varnel::signin {
namespace {

// Gives 0 when the member is missing or no integer, such as "400" or 400.5. The library counts
// unsigned numbers as integers too, so they are handled apart: a parsed 400 is unsigned and passes
// the range test, -1 takes the first branch, and 9223372036854775808 gives 0 instead of wrapping
// to a negative number.
std::int64_t google_status(const nlohmann::json& reply) {
  const auto found = reply.find("google_status");
  if (found == reply.end()) return 0;
  if (found->is_number_integer() && !found->is_number_unsigned()) {
    return found->get<std::int64_t>();
  }
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(found->get<std::uint64_t>());
  }
  return 0;
}

// The failure text of an attempt that stopped before its outcome counted.
const char* end_text(AttemptEnd end) {
  // Reasons other than these two, including a listener that failed, read as a timeout.
  if (end == AttemptEnd::Cancelled) return texts::kCancelled;
  if (end == AttemptEnd::Superseded) return texts::kSuperseded;
  return texts::kTimedOut;
}

Result<std::shared_ptr<BrowserAttempt>> begin_attempt(const BrowserFlow& flow, RedirectKind kind) {
  // A registry made here is gone when this returns, which does no harm: it holds the attempt
  // weakly, and the caller gets the owning pointer.
  const auto attempts = flow.attempts ? flow.attempts : std::make_shared<BrowserAttempts>();
  return attempts->start(kind, flow.times.answer_limit);
}

// Opens the browser at `address` and waits for the redirect's value. Without a hint receiver
// an opener failure ends the attempt; with one, the page is told and the wait goes on.
Result<std::string> await_redirect(BrowserAttempt& attempt, const BrowserFlow& flow,
                                   const std::string& provider, const std::string& address,
                                   const char* no_value_text) {
  // Stays empty after an opener failure, since the page has then been told already;
  // wait_for_redirect takes an empty function as no hint to give.
  std::function<void()> hint;
  if (auto opened = flow.open_url(address); !opened) {
    if (!flow.on_hint) return fail(opened.error());
    flow.on_hint({provider, address, "open_failed"});
  } else if (flow.on_hint) {
    // Capturing by reference works because the hint is called only inside wait_for_redirect, on
    // this thread, while the arguments are still alive.
    hint = [&] { flow.on_hint({provider, address, "no_request"}); };
  }
  const auto redirect =
      attempt.wait_for_redirect(flow.times.wait_limit, flow.times.hint_after, hint);
  if (!redirect.value) {
    // Whoever ended it may still be closing the listener; the command answers after that.
    attempt.end(redirect.end);
    return fail(end_text(redirect.end));
  }
  // A redirect did arrive but carried no code or token. That is told apart from a wait that ended
  // without one.
  if (redirect.value->empty()) return fail(no_value_text);
  return *redirect.value;
}

Result<nlohmann::json> apple_exchange(HttpClient& client, const std::string& account_base_url,
                                      const std::string& token) {
  auto reply =
      client.post_json(account_base_url + "/api/auth/apple/desktop/exchange", {{"ott", token}});
  if (!reply) return fail(reply.error());
  auto json = decode_json(reply.value());
  if (!json) return fail(json.error());
  // As with the other session calls, the HTTP status is not looked at; a text "jwt" decides.
  if (text_member(json.value(), "jwt")) return login_result(json.value(), false);
  return fail(text_member(json.value(), "error").value_or(texts::kAppleLoginFailed));
}

}  // namespace

std::string google_authorization_url(const std::string& auth_endpoint, const std::string& client_id,
                                     const std::string& redirect_uri,
                                     const std::string& challenge) {
  // Only the redirect address and the scope are encoded. The client id and the challenge go in as
  // they are, so they must already fit a query, and the endpoint must not have a query of its own.
  return auth_endpoint + "?client_id=" + client_id +
         "&redirect_uri=" + percent_encode(redirect_uri) + "&response_type=code" +
         "&scope=" + percent_encode("openid email profile") + "&code_challenge=" + challenge +
         "&code_challenge_method=S256&access_type=offline&prompt=select_account";
}

std::string google_error_text(const nlohmann::json& reply) {
  const std::string base = text_member(reply, "error").value_or(texts::kGoogleLoginFailed);
  const std::string error = text_member(reply, "google_error").value_or("");
  const std::string description = text_member(reply, "google_error_description").value_or("");
  const std::string raw = text_member(reply, "google_raw").value_or("");
  // A description alone adds nothing to the base text. With status 400, error "invalid_grant",
  // description "Bad Request" and no raw text, the result is the base followed by " [400]
  // invalid_grant:Bad Request " with a trailing space.
  if (error.empty() && raw.empty()) return base;
  return base + " [" + std::to_string(google_status(reply)) + "] " + error + ":" + description +
         " " + raw;
}

Result<nlohmann::json> google_exchange(const std::string& account_base_url, const std::string& code,
                                       const std::string& verifier, const std::string& redirect_uri,
                                       const std::string& client_id, const HttpLimits& limits) {
  // The verifier must be the one the challenge was made from, and the redirect address the same
  // text the browser was sent with; the authorization code is bound to both.
  const nlohmann::json body = {{"code", code},
                               {"code_verifier", verifier},
                               {"redirect_uri", redirect_uri},
                               {"client_id", client_id}};
  HttpClient client({.limits = limits});
  auto reply = client.post_json(account_base_url + "/api/auth/google/desktop", body);
  if (!reply) return fail(reply.error());
  auto json = decode_json(reply.value());
  if (!json) return fail(json.error());
  if (text_member(json.value(), "jwt")) return login_result(json.value(), false);
  return fail(google_error_text(json.value()));
}

Result<nlohmann::json> google_login(const GoogleSignInSettings& settings, const BrowserFlow& flow) {
  // Only the challenge travels through the browser. The verifier stays here until the exchange, so
  // a code on its own cannot be redeemed.
  const std::string verifier = rand_string(kVerifierLength);
  const std::string challenge = code_challenge(verifier);

  auto attempt = begin_attempt(flow, RedirectKind::GoogleCode);
  if (!attempt) return fail(attempt.error());
  // The port is known only once the listener is bound, so the attempt has to start before the
  // address is built.
  const std::string redirect_uri =
      "http://127.0.0.1:" + std::to_string(attempt.value()->port()) + "/";
  const std::string address =
      google_authorization_url(settings.auth_endpoint, settings.client_id, redirect_uri, challenge);
  auto code = await_redirect(*attempt.value(), flow, "google", address, texts::kNoGoogleCode);
  if (!code) return fail(code.error());

  auto result = google_exchange(settings.account_base_url, code.value(), verifier, redirect_uri,
                                settings.client_id, settings.limits);
  // Called for a failed exchange too, so that the browser gets its page without waiting out the
  // answer limit. When it returns false, a cancel or a newer attempt came during the exchange, and
  // even a good session is dropped.
  if (!attempt.value()->finish(result.ok())) return fail(end_text(attempt.value()->ended()));
  return result;
}

Result<nlohmann::json> apple_login(const std::string& account_base_url, const BrowserFlow& flow,
                                   const HttpLimits& limits) {
  // One client serves the probe and the exchange of this attempt.
  HttpClient client({.limits = limits});
  // The probe comes before the attempt, so an unconfigured service neither opens a browser nor
  // ends another sign-in under way.
  auto probe = client.get(account_base_url + "/api/auth/apple/start?check=1");
  if (!probe) return fail(probe.error());
  auto probe_json = decode_json(probe.value());
  if (!probe_json) return fail(probe_json.error());
  const auto& probe_reply = probe_json.value();
  const auto configured =
      probe_reply.is_object() ? probe_reply.find("configured") : probe_reply.end();
  // Only a boolean true passes; a missing member, "true" or 1 does not. The type is tested first
  // because reading another type as a boolean throws.
  if (configured == probe_reply.end() || !configured->is_boolean() || !configured->get<bool>()) {
    return fail(texts::kAppleNotConfigured);
  }

  auto attempt = begin_attempt(flow, RedirectKind::AppleToken);
  if (!attempt) return fail(attempt.error());
  // Here the service is given only the port, whereas Google is given the whole redirect address.
  const std::string address = account_base_url + "/api/auth/apple/start?mode=desktop&port=" +
                              std::to_string(attempt.value()->port());
  auto token = await_redirect(*attempt.value(), flow, "apple", address, texts::kNoAppleToken);
  if (!token) return fail(token.error());

  auto result = apple_exchange(client, account_base_url, token.value());
  // The same last gate as for Google: a session won after the attempt ended is not returned.
  if (!attempt.value()->finish(result.ok())) return fail(end_text(attempt.value()->ended()));
  return result;
}

}  // namespace varnel::signin
