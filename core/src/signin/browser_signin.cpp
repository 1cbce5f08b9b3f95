#include "signin/browser_signin.hpp"

#include "signin/login_result.hpp"
#include "signin/percent.hpp"
#include "signin/pkce.hpp"
#include "signin/redirect_wait.hpp"
#include "signin/signin_texts.hpp"

namespace varnel::signin {
namespace {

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

}  // namespace

std::string google_authorization_url(const std::string& auth_endpoint, const std::string& client_id,
                                     const std::string& redirect_uri,
                                     const std::string& challenge) {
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
  if (error.empty() && raw.empty()) return base;
  return base + " [" + std::to_string(google_status(reply)) + "] " + error + ":" + description +
         " " + raw;
}

Result<nlohmann::json> google_exchange(const std::string& account_base_url, const std::string& code,
                                       const std::string& verifier, const std::string& redirect_uri,
                                       const std::string& client_id, const HttpLimits& limits) {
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

Result<nlohmann::json> google_login(const GoogleSignInSettings& settings, const OpenUrl& open_url) {
  const std::string verifier = rand_string(kVerifierLength);
  const std::string challenge = code_challenge(verifier);

  auto listener = LoopbackListener::bind_loopback();
  if (!listener) return fail(listener.error());
  const auto port = listener.value().port();
  if (!port) return fail(texts::kNoLoopbackPort);
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(*port) + "/";

  auto receiver = start_listener_thread(std::move(listener.value()), RedirectKind::GoogleCode);
  const std::string address =
      google_authorization_url(settings.auth_endpoint, settings.client_id, redirect_uri, challenge);
  if (auto opened = open_url(address); !opened) return fail(opened.error());

  const auto code = receiver.receive_for(settings.wait_limit);
  if (!code) return fail(texts::kTimedOut);
  if (code->empty()) return fail(texts::kNoGoogleCode);
  return google_exchange(settings.account_base_url, *code, verifier, redirect_uri,
                         settings.client_id, settings.limits);
}

Result<nlohmann::json> apple_login(const std::string& account_base_url,
                                   std::chrono::milliseconds wait_limit, const OpenUrl& open_url,
                                   const HttpLimits& limits) {
  // One client serves the probe and the exchange of this attempt.
  HttpClient client({.limits = limits});
  auto probe = client.get(account_base_url + "/api/auth/apple/start?check=1");
  if (!probe) return fail(probe.error());
  auto probe_json = decode_json(probe.value());
  if (!probe_json) return fail(probe_json.error());
  const auto& probe_reply = probe_json.value();
  const auto configured =
      probe_reply.is_object() ? probe_reply.find("configured") : probe_reply.end();
  if (configured == probe_reply.end() || !configured->is_boolean() || !configured->get<bool>()) {
    return fail(texts::kAppleNotConfigured);
  }

  auto listener = LoopbackListener::bind_loopback();
  if (!listener) return fail(listener.error());
  const auto port = listener.value().port();
  if (!port) return fail(texts::kNoLoopbackPort);

  auto receiver = start_listener_thread(std::move(listener.value()), RedirectKind::AppleToken);
  const std::string address =
      account_base_url + "/api/auth/apple/start?mode=desktop&port=" + std::to_string(*port);
  if (auto opened = open_url(address); !opened) return fail(opened.error());

  const auto token = receiver.receive_for(wait_limit);
  if (!token) return fail(texts::kTimedOut);
  if (token->empty()) return fail(texts::kNoAppleToken);

  auto reply =
      client.post_json(account_base_url + "/api/auth/apple/desktop/exchange", {{"ott", *token}});
  if (!reply) return fail(reply.error());
  auto json = decode_json(reply.value());
  if (!json) return fail(json.error());
  if (text_member(json.value(), "jwt")) return login_result(json.value(), false);
  return fail(text_member(json.value(), "error").value_or(texts::kAppleLoginFailed));
}

}  // namespace varnel::signin
