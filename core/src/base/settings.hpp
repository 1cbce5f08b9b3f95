#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace varnel {

// The launcher's compiled-in settings in one record. Production code reads them from
// compiled_settings(); tests build their own record pointing at loopback servers.
struct Settings {
  std::string product_name;
  std::string version;
  std::string bundle_identifier;
  // Scheme and host of the account service, no trailing slash.
  std::string account_base_url;
  std::string google_client_id;
  std::string google_auth_endpoint;
  std::string update_manifest_url;
  // The release signing key in minisign's public-key form (base64, not a secret).
  std::string release_public_key;
  std::string product_web_url;
  // Account service calls: the time to connect and the time for the whole request.
  std::chrono::milliseconds signin_connect_limit{0};
  std::chrono::milliseconds signin_total_limit{0};
  // The largest release archive downloaded, and the largest size it may unpack to.
  std::uint64_t update_download_cap = 0;
  std::uint64_t update_unpack_cap = 0;
  // How long a freshly installed release must run healthy before its update is committed.
  std::chrono::seconds update_trial_time{0};
  // An update's manifest fetch or download attempt ends after this long without a byte.
  std::chrono::milliseconds update_stall_limit{30'000};
  // Plain http update addresses are refused unless the build names a plain http host
  // (development and test builds).
  bool update_allow_http = false;
  // Empty in release builds: the page always comes from the embedded assets there.
  std::string dev_server_url;
};

const Settings& compiled_settings();

}  // namespace varnel
