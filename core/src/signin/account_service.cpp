/*
 * Posts sign-in requests to the account service as JSON and turns the replies into results. The
 * code request is judged by its HTTP status and yields a claim or null; the caller hands that
 * claim on to the verify call. Verify and password login share one helper, which judges a reply by
 * its content alone: a text "jwt" means a session, anything else a failure text.
 */
#include "signin/account_service.hpp"

#include "signin/login_result.hpp"
#include "signin/signin_texts.hpp"

namespace varnel::signin {
namespace {

// A missing text and an empty one count the same, so an optional field is left out of the body
// instead of being sent empty.
bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

// The verify and password calls: the status is not looked at, a text "jwt" is a session.
Result<nlohmann::json> session_call(const std::string& url, const nlohmann::json& body,
                                    bool with_password_set, const char* fallback,
                                    const HttpLimits& limits) {
  HttpClient client({.limits = limits});
  auto reply = client.post_json(url, body);
  if (!reply) return fail(reply.error());
  auto json = decode_json(reply.value());
  if (!json) return fail(json.error());
  // The session test comes first: a reply holding both "jwt" and "error" still signs in. The
  // fallback text is used only when the service gave no error text of its own.
  if (text_member(json.value(), "jwt")) return login_result(json.value(), with_password_set);
  return fail(text_member(json.value(), "error").value_or(fallback));
}

}  // namespace

Result<nlohmann::json> email_login_request(const std::string& base_url, const std::string& email,
                                           const std::optional<std::string>& locale,
                                           const std::optional<std::string>& password,
                                           const HttpLimits& limits) {
  // The default locale applies only when none was given; an empty one is sent as it is, unlike an
  // empty password below.
  nlohmann::json body = {{"email", email}, {"locale", locale.value_or("ko")}, {"client", "native"}};
  if (present(password)) body["password"] = *password;

  HttpClient client({.limits = limits});
  auto reply = client.post_json(base_url + "/api/auth/email/request", body);
  if (!reply) return fail(reply.error());
  // A successful reply need not be JSON: then it simply carries no claim.
  auto json = decode_json(reply.value());
  // A reply that cannot be decoded becomes null here, so a failure status with, say, an HTML body
  // still ends in the fallback text and not in a decoding error.
  const nlohmann::json fields = json ? std::move(json.value()) : nlohmann::json();
  // For example, 204 with no body succeeds and returns null, while 302 or 500 is a failure even if
  // the reply carries a claim.
  const bool success = reply.value().status >= 200 && reply.value().status <= 299;
  if (!success) return fail(text_member(fields, "error").value_or(texts::kRequestFailed));
  if (auto claim = text_member(fields, "pwClaim")) return nlohmann::json(*claim);
  return nlohmann::json();
}

Result<nlohmann::json> email_login_verify(const std::string& base_url, const std::string& email,
                                          const std::string& code,
                                          const std::optional<std::string>& pw_claim,
                                          const HttpLimits& limits) {
  nlohmann::json body = {{"email", email}, {"code", code}, {"client", "mobile"}};
  if (present(pw_claim)) body["pwClaim"] = *pw_claim;
  // The flag asks for "passwordSet" in the session; password_login passes false and gets a session
  // without that request.
  return session_call(base_url + "/api/auth/email/verify", body, true, texts::kVerifyFailed,
                      limits);
}

Result<nlohmann::json> password_login(const std::string& base_url, const std::string& email,
                                      const std::string& password, const HttpLimits& limits) {
  const nlohmann::json body = {{"email", email}, {"password", password}, {"client", "native"}};
  return session_call(base_url + "/api/auth/password/login", body, false, texts::kLoginFailed,
                      limits);
}

}  // namespace varnel::signin
