#pragma once

#include <memory>
#include <string>

namespace varnel::platform {

// What the desktop knows about the network the launcher is on. Any thread.
class Network {
 public:
  virtual ~Network() = default;
  // True when the connection is metered (charged by the amount, a phone's tether). Linux:
  // GIO's GNetworkMonitor "network-metered"; macOS: NWPathMonitor's path isExpensive.
  virtual bool metered() = 0;
  // The proxy the desktop's settings name for `url` ("http://host:port",
  // "socks5://host:port"), or empty for a direct connection or when the desktop names
  // none, which leaves the choice to the HTTP client. Linux: GIO's default
  // GProxyResolver; macOS: CFNetworkCopyProxiesForURL with the system's proxy settings.
  virtual std::string proxy_for(const std::string& url) = 0;
};

// The desktop's network view; each backend defines it, next to make_desktop().
std::shared_ptr<Network> make_network();

}  // namespace varnel::platform
