#include "signin/redirect_wait.hpp"

#include <thread>

#include "base/utf8.hpp"
#include "signin/done_page.hpp"
#include "signin/percent.hpp"
#include "signin/request_head.hpp"

namespace varnel::signin {

std::string redirect_value(const std::string& target, RedirectKind kind) {
  if (kind == RedirectKind::AppleToken) return query_value(target, "ott").value_or("");
  const std::string raw = query_value(target, "code").value_or("");
  std::string decoded = percent_decode(raw);
  return utf8::is_valid(decoded) ? decoded : raw;
}

ResultChannel::Receiver start_listener_thread(LoopbackListener listener, RedirectKind kind) {
  auto [sender, receiver] = ResultChannel::make();
  std::thread([listener = std::move(listener), sender = std::move(sender), kind]() mutable {
    auto request = listener.serve_one(
        [](const LoopbackRequest& served) { return oauth_done_page(served.accept_language); });
    // A failed listener sends nothing: dropping the sender ends the wait at once.
    if (!request) return;
    sender.send(redirect_value(request.value().target, kind));
  }).detach();
  return std::move(receiver);
}

}  // namespace varnel::signin
