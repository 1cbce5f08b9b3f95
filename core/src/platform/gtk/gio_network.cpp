// The network view on Linux, from GIO: the network monitor's "network-metered" (which
// NetworkManager sets for phone tethers and connections the user marked metered) and the
// default proxy resolver, which follows the desktop's proxy settings and falls back to the
// environment's.
#include <gio/gio.h>

#include "platform/network.hpp"

namespace varnel::platform {
namespace {

class GioNetwork : public Network {
 public:
  bool metered() override {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    return monitor != nullptr && g_network_monitor_get_network_metered(monitor);
  }

  std::string proxy_for(const std::string& url) override {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (resolver == nullptr) return {};
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
    if (proxies == nullptr) {
      if (error != nullptr) g_error_free(error);
      return {};
    }
    // The first answer the HTTP client can speak; "direct://" (or none) leaves the choice to it.
    std::string chosen;
    for (gchar** proxy = proxies; *proxy != nullptr; ++proxy) {
      const std::string_view candidate(*proxy);
      if (candidate.starts_with("direct://")) break;
      if (candidate.starts_with("http://") || candidate.starts_with("socks4://") ||
          candidate.starts_with("socks4a://") || candidate.starts_with("socks5://")) {
        chosen = candidate;
        break;
      }
    }
    g_strfreev(proxies);
    return chosen;
  }
};

}  // namespace

std::shared_ptr<Network> make_network() { return std::make_shared<GioNetwork>(); }

}  // namespace varnel::platform
