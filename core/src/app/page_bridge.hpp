#pragma once

#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "app/page_channel.hpp"
#include "app/permissions.hpp"
#include "app/platform_commands.hpp"

namespace varnel {

// Routes the page's calls: platform commands ("facility|command") through the permission
// set to the shell, launcher commands to the dispatcher. Every reply goes back through the
// page channel, whichever thread the command ended on.
class PageBridge {
 public:
  PageBridge(const Dispatcher& dispatcher, const PermissionSet& permissions,
             PlatformCommands& platform, PageChannel& channel, std::string page_origin)
      : dispatcher_(dispatcher),
        permissions_(permissions),
        platform_(platform),
        channel_(channel),
        origin_(std::move(page_origin)) {}

  // One message posted by the document at `page_uri`, as JSON text:
  // {"id": <integer>, "cmd": <text>, "args": <object>}. Messages from any other origin than
  // the launcher's page, and messages whose id cannot be read, are dropped; a message that
  // cannot be read otherwise is answered with the reason (see read_page_message). Main thread.
  void receive(std::string_view page_uri, std::string_view message);

 private:
  const Dispatcher& dispatcher_;
  const PermissionSet& permissions_;
  PlatformCommands& platform_;
  PageChannel& channel_;
  std::string origin_;
};

}  // namespace varnel
