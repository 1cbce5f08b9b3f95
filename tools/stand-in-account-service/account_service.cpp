/*
 * Answers sign-in requests from memory: by emailed code, password, Google or Apple, plus a static
 * sign-up page. install_account_routes ties the handlers to one ServiceState, whose maps they
 * touch only under its mutex; the options are read without it because they do not change after
 * construction. Google and Apple sign-in each take two requests: the first stores a random code or
 * token and redirects the browser to the loopback address with it, the second removes that entry
 * and trades it for a session. A password claimed by email passes through the same kind of
 * one-time entry.
 */
#include "account_service.hpp"

#include <httplib.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace standin {
namespace {

using nlohmann::json;

// Encodes without "=" padding. Bytes enter a bit buffer and leave six bits at a time, highest
// first; the mask picks the current group, so bits already written may stay until they shift out.
// For the single byte 0xFF the loop writes "_" (63), then the two bits left over are filled up
// with zeros to 110000, which is 48, "w".
std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 63];
    }
  }
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 63];
  return out;
}

// The S256 transform of PKCE. The 32-byte digest becomes 43 characters: 42 groups of six bits
// cover 252 of its 256 bits, and the last four take one more.
std::string s256(const std::string& verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url(digest.data(), digest.size());
}

// Percent-encodes a query value the way a browser's address bar would need it.
std::string query_escape(const std::string& text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // isalnum is undefined for most negative values, and a negative char would also give a
    // negative index into digits.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Works in one pass over the input, so the "&" of an entity just added is not escaped again.
// Quotes matter because signup_page puts the result inside a double-quoted attribute.
std::string html_escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void reply_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& error) {
  reply_json(res, status, {{"error", error}});
}

// The request body as a JSON object; none when it is not one.
std::optional<json> body_object(const httplib::Request& req) {
  // With exceptions turned off, malformed text yields a discarded value instead of throwing.
  // Arrays and bare values parse but are turned away too, since text_of looks up keys.
  auto body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// A missing key and a value that is not a string both read as empty text, so {"email": 5} counts
// as having no email.
std::string text_of(const json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Without an "@", find returns npos and substr keeps the whole text.
std::string name_from_email(const std::string& email) { return email.substr(0, email.find('@')); }

// A session for `email`, in the shape the launcher reads.
json session(const std::string& email, const Account& account) {
  // The jwt is fresh random text that is not recorded in the state, so signing in twice gives two
  // different ones.
  return {{"jwt", "standin." + random_token(24)},
          {"user", {{"name", account.name}, {"email", email}}},
          {"password_set", account.password.has_value()}};
}

void email_request(ServiceState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req);
  if (!body) return reply_error(res, 400, "invalid_request");
  const std::string email = text_of(*body, "email");
  if (email.find('@') == std::string::npos) return reply_error(res, 400, "invalid_email");
  const std::string password = text_of(*body, "password");
  // Nothing needs remembering here: email_verify compares against the fixed code from the options.
  if (password.empty()) return reply_json(res, 200, {{"sent", true}});
  // Asking for a code together with a password claims that password for the account; the
  // claim takes effect when the code is verified.
  if (password.size() < 8) return reply_error(res, 400, "weak_password");
  std::lock_guard lock(state.mutex);
  const std::string claim = random_token(18);
  state.password_claims[claim] = {email, password};
  reply_json(res, 200, {{"sent", true}, {"pwClaim", claim}});
}

void email_verify(ServiceState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req);
  if (!body) return reply_error(res, 400, "invalid_request");
  const std::string email = text_of(*body, "email");
  if (text_of(*body, "code") != state.options().email_code) {
    return reply_error(res, 401, "invalid_code");
  }
  std::lock_guard lock(state.mutex);
  std::optional<std::string> claimed_password;
  if (const std::string claim = text_of(*body, "pwClaim"); !claim.empty()) {
    auto found = state.password_claims.find(claim);
    // A claim belongs to the address it was made for. A mismatch returns before the erase, so the
    // claim can still be used with its own address.
    if (found == state.password_claims.end() || found->second.email != email) {
      return reply_error(res, 400, "invalid_pw_claim");
    }
    claimed_password = found->second.password;
    state.password_claims.erase(found);
  }
  // A code for an unknown address signs the user up.
  auto [account, created] = state.accounts.try_emplace(email, Account{name_from_email(email), {}});
  // try_emplace leaves an existing account as it was, so a claim replaces an old password as well
  // as setting a first one. Without a claim the password stays unchanged.
  if (claimed_password) account->second.password = claimed_password;
  reply_json(res, 200, session(email, account->second));
}

void password_login(ServiceState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req);
  if (!body) return reply_error(res, 400, "invalid_request");
  const std::string email = text_of(*body, "email");
  std::lock_guard lock(state.mutex);
  auto account = state.accounts.find(email);
  if (account == state.accounts.end()) return reply_error(res, 404, "no_account");
  // Must come before the comparison, which dereferences the optional.
  if (!account->second.password) return reply_error(res, 409, "no_password");
  if (*account->second.password != text_of(*body, "password")) {
    return reply_error(res, 401, "invalid_password");
  }
  reply_json(res, 200, session(email, account->second));
}

// Google's consent page, reduced to its redirect: it checks what the launcher sent and
// sends the browser back to the loopback listener with a code.
void google_consent(ServiceState& state, const httplib::Request& req, httplib::Response& res) {
  const std::string redirect_uri = req.get_param_value("redirect_uri");
  const std::string client_id = req.get_param_value("client_id");
  // rfind from position 0 tests for a prefix only. A challenge must have the 43 characters s256
  // produces, or no verifier could match it later.
  const bool valid =
      redirect_uri.rfind("http://127.0.0.1:", 0) == 0 &&
      req.get_param_value("response_type") == "code" &&
      req.get_param_value("code_challenge_method") == "S256" &&
      req.get_param_value("code_challenge").size() == 43 &&
      (state.options().google_client_id.empty() || client_id == state.options().google_client_id);
  if (!valid) {
    res.status = 400;
    res.set_content("invalid authorization request", "text/plain");
    return;
  }
  // Decided after the checks, so a malformed request gets 400 even when denial is on, and a denied
  // one stores no code.
  if (state.options().google_denies) return res.set_redirect(redirect_uri + "?error=access_denied");
  // Real codes hold a "/", so the redirect carries a percent escape.
  const std::string code = "4/" + random_token(30);
  {
    std::lock_guard lock(state.mutex);
    // google_exchange requires these same values again. They are stored before the redirect goes
    // out, so the code is known by the time the launcher presents it.
    state.google_codes[code] = {req.get_param_value("code_challenge"), redirect_uri, client_id};
  }
  res.set_redirect(redirect_uri + "?code=" + query_escape(code) +
                   "&scope=email%20profile%20openid&authuser=0&prompt=consent");
}

// The outer error is the same for each refused exchange; the reason is in google_error and its
// description.
json google_failure(const std::string& error, const std::string& description) {
  return {{"error", "google_exchange_failed"},
          {"google_error", error},
          {"google_error_description", description},
          {"google_status", 400}};
}

void google_exchange(ServiceState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req);
  if (!body) return reply_error(res, 400, "invalid_request");
  std::lock_guard lock(state.mutex);
  auto grant = state.google_codes.find(text_of(*body, "code"));
  if (grant == state.google_codes.end()) {
    return reply_json(res, 400, google_failure("invalid_grant", "Malformed auth code."));
  }
  // A code is good for one exchange, right or wrong.
  const auto expected = grant->second;
  // expected is a copy because erasing destroys the entry that grant points to.
  state.google_codes.erase(grant);
  if (state.options().google_refuses_exchange) {
    return reply_json(res, 400, google_failure("invalid_grant", "Bad Request"));
  }
  if (s256(text_of(*body, "code_verifier")) != expected.challenge) {
    return reply_json(res, 400, google_failure("invalid_grant", "Invalid code verifier."));
  }
  if (text_of(*body, "redirect_uri") != expected.redirect_uri) {
    return reply_json(res, 400, google_failure("redirect_uri_mismatch", "Bad Request"));
  }
  if (text_of(*body, "client_id") != expected.client_id) {
    return reply_json(res, 401, google_failure("invalid_client", "Unauthorized"));
  }
  const std::string& email = state.options().google_email;
  // The new Account is used only for an unknown address and has no password, so its session
  // reports password_set as false.
  auto [account, created] = state.accounts.try_emplace(email, Account{name_from_email(email), {}});
  reply_json(res, 200, session(email, account->second));
}

void apple_start(ServiceState& state, const httplib::Request& req, httplib::Response& res) {
  // Answered before the configured test, so a caller can ask whether Apple sign-in is available
  // without getting an error.
  if (req.get_param_value("check") == "1") {
    return reply_json(res, 200, {{"configured", state.options().apple_configured}});
  }
  if (!state.options().apple_configured) return reply_error(res, 404, "apple_not_configured");
  if (req.get_param_value("mode") != "desktop") return reply_error(res, 400, "invalid_mode");
  const std::string port = req.get_param_value("port");
  int number = 0;
  try {
    std::size_t used = 0;
    number = std::stoi(port, &used);
    // stoi stops at the first character it cannot use: "80x" gives 80 with used at 2, not 3, and
    // is refused. Empty or oversized text throws. Both paths leave 0, which the range test
    // rejects.
    if (used != port.size()) number = 0;
  } catch (const std::exception&) {
    number = 0;
  }
  if (number < 1 || number > 65535) return reply_error(res, 400, "invalid_port");
  const std::string token = random_token(24);
  {
    std::lock_guard lock(state.mutex);
    state.apple_tokens[token] = state.options().apple_email;
  }
  // Built from the parsed number, not the text received. The token needs no escaping, as base64url
  // has only characters allowed in a query.
  res.set_redirect("http://127.0.0.1:" + std::to_string(number) + "/?ott=" + token);
}

void apple_exchange(ServiceState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = body_object(req);
  if (!body) return reply_error(res, 400, "invalid_request");
  std::lock_guard lock(state.mutex);
  auto token = state.apple_tokens.find(text_of(*body, "ott"));
  if (token == state.apple_tokens.end()) return reply_error(res, 400, "invalid_ott");
  // Copied out first, since the erase ends the life of the string in the map.
  const std::string email = token->second;
  state.apple_tokens.erase(token);
  auto [account, created] = state.accounts.try_emplace(email, Account{name_from_email(email), {}});
  reply_json(res, 200, session(email, account->second));
}

void signup_page(const httplib::Request& req, httplib::Response& res) {
  // The first capture group of the route's pattern, so this handler depends on being registered
  // with one.
  const std::string language = req.matches[1];
  if (req.get_param_value("mode") != "signup") {
    res.status = 404;
    return;
  }
  res.set_content("<!doctype html><html lang=\"" + html_escape(language) +
                      "\"><head><meta charset=\"utf-8\"><title>VARNEL sign-up (stand-in)</title>"
                      "</head><body><h1>VARNEL sign-up</h1><p>Stand-in page, language " +
                      html_escape(language) + ".</p></body></html>",
                  "text/html; charset=utf-8");
}

}  // namespace

// The size counts random bytes, not characters: 24 bytes give 32 characters, 18 give 24. It throws
// when the generator fails, so no predictable token is handed out.
std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("secure random generator failed");
  }
  return base64url(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

ServiceState::ServiceState(ServiceOptions options) : options_(std::move(options)) {
  // Reads options_ because the parameter has been moved from. If both addresses are equal, the
  // second assignment replaces the first and that account has no password.
  accounts[options_.demo_email] = {options_.demo_name, options_.demo_password};
  accounts[options_.no_password_email] = {name_from_email(options_.no_password_email), {}};
}

void install_account_routes(httplib::Server& server, ServiceState& state) {
  // Adapts a three-argument handler to the two arguments httplib passes. The routes keep a
  // reference to state, so it must outlive the server's use of them.
  auto with_state =
      [&state](void (*handler)(ServiceState&, const httplib::Request&, httplib::Response&)) {
        return [&state, handler](const httplib::Request& req, httplib::Response& res) {
          handler(state, req, res);
        };
      };
  server.Post("/api/auth/email/request", with_state(email_request));
  server.Post("/api/auth/email/verify", with_state(email_verify));
  server.Post("/api/auth/password/login", with_state(password_login));
  server.Post("/api/auth/google/desktop", with_state(google_exchange));
  server.Get("/api/auth/apple/start", with_state(apple_start));
  server.Post("/api/auth/apple/desktop/exchange", with_state(apple_exchange));
  server.Get("/o/oauth2/v2/auth", with_state(google_consent));
  server.Get(R"(/(ko|en|ja|vi|th|id|ms|zh-tw|zh-cn)/login)", signup_page);
}

}  // namespace standin
