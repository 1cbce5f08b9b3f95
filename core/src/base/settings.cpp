/*
 * Gathers the build's VARNEL_ macros into one Settings record that the whole process shares.
 */
#include "base/settings.hpp"

#include "varnel/build_settings.hpp"

namespace varnel {

const Settings& compiled_settings() {
  // Built once, on the first call, even when threads race for it, and kept until the process
  // exits, so callers may hold the reference. The initializers must follow the order of the fields
  // in Settings. The stall limit is given in seconds and converts to the field's milliseconds, so
  // 30 becomes 30000.
  static const Settings settings{
      .product_name = VARNEL_PRODUCT_NAME,
      .version = VARNEL_VERSION,
      .bundle_identifier = VARNEL_BUNDLE_IDENTIFIER,
      .account_base_url = VARNEL_ACCOUNT_BASE_URL,
      .google_client_id = VARNEL_GOOGLE_CLIENT_ID,
      .google_auth_endpoint = VARNEL_GOOGLE_AUTH_ENDPOINT,
      .update_manifest_url = VARNEL_UPDATE_MANIFEST_URL,
      .release_public_key = VARNEL_RELEASE_PUBLIC_KEY,
      .product_web_url = VARNEL_PRODUCT_WEB_URL,
      .signin_connect_limit = std::chrono::milliseconds(VARNEL_SIGNIN_CONNECT_LIMIT_MS),
      .signin_total_limit = std::chrono::milliseconds(VARNEL_SIGNIN_TOTAL_LIMIT_MS),
      .update_download_cap = VARNEL_UPDATE_DOWNLOAD_CAP_BYTES,
      .update_unpack_cap = VARNEL_UPDATE_UNPACK_CAP_BYTES,
      .update_trial_time = std::chrono::seconds(VARNEL_UPDATE_TRIAL_SECONDS),
      .update_stall_limit = std::chrono::seconds(VARNEL_DOWNLOAD_STALL_SECONDS),
      .update_allow_http = VARNEL_UPDATE_ALLOW_HTTP,
      .dev_server_url = VARNEL_DEV_SERVER_URL,
  };
  return settings;
}

}  // namespace varnel
