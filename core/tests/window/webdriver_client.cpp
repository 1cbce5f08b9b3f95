/*
 * Drives a page through WebDriver's HTTP interface. open() creates the session and stores its id;
 * after that call() puts the id in front of each path, and the script and element methods are thin
 * layers over call(). Only ready() works outside that scheme, so it can be polled before a session
 * exists. Failures of transport, status or parsing come back as failed results carrying the
 * request path.
 */
#include "webdriver_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/unique_fd.hpp"

namespace varnel::testing {
namespace {

// The key WebDriver names element references with.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

// The port field stays zero from the initialisation, which asks the kernel to pick a free port
// during bind.
int free_loopback_port() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Reads back the port the kernel chose; it arrives in network byte order.
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

WebDriver::WebDriver(int port) : http_("127.0.0.1", port) {
  // A script's answer comes only once the script has finished, so this also limits how long
  // run_async() can wait.
  http_.set_read_timeout(std::chrono::seconds(60));
  http_.set_connection_timeout(std::chrono::seconds(5));
}

bool WebDriver::ready() {
  auto answer = http_.Get("/status");
  return answer && answer->status == 200;
}

Result<nlohmann::json> WebDriver::call(const std::string& method, const std::string& path,
                                       const nlohmann::json& body) {
  // With session "abc", "/element" becomes "/session/abc/element"; before open() the path is used
  // as given.
  const std::string full = session_.empty() ? path : "/session/" + session_ + path;
  // GET and DELETE drop the body, and any other method name is sent as POST.
  httplib::Result answer = method == "GET"      ? http_.Get(full)
                           : method == "DELETE" ? http_.Delete(full)
                                                : http_.Post(full, body.dump(), "application/json");
  if (!answer) return fail("no answer from WebDriver to " + full);
  // Parsing without exceptions turns malformed text into a discarded value, which the object test
  // below rejects.
  auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
  if (answer->status != 200 || !parsed.is_object()) {
    return fail(full + " -> " + std::to_string(answer->status) + " " + answer->body);
  }
  return parsed.at("value");
}

// Call it once: with a session id already stored, the request would go out under that session's
// path.
Status WebDriver::open() {
  auto created = call("POST", "/session", {{"capabilities", nlohmann::json::object()}});
  if (!created) return fail(created.error());
  session_ = created.value().at("sessionId").get<std::string>();
  return ok_status();
}

Result<nlohmann::json> WebDriver::run(const std::string& script, const nlohmann::json& args) {
  return call("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

Result<nlohmann::json> WebDriver::run_async(const std::string& script, const nlohmann::json& args) {
  return call("POST", "/execute/async", {{"script", script}, {"args", args}});
}

// A rejected promise is still a successful result, holding "err"; a failed result means the
// WebDriver call itself went wrong. The script receives cmd, args and then the callback. An
// undefined value is turned into null because JSON would otherwise drop the "ok" key.
Result<nlohmann::json> WebDriver::invoke(const std::string& cmd, const nlohmann::json& args) {
  return run_async(
      "const done = arguments[arguments.length - 1];"
      "window.__VARNEL__.invoke(arguments[0], arguments[1]).then("
      "  (v) => done({ok: v === undefined ? null : v}), (e) => done({err: e}));",
      {cmd, args});
}

Result<std::string> WebDriver::find(const std::string& css) {
  auto found = call("POST", "/element", {{"using", "css selector"}, {"value", css}});
  if (!found) return fail(found.error());
  if (!found.value().contains(kElementKey)) return fail("no element reference for " + css);
  return found.value().at(kElementKey).get<std::string>();
}

// Looks the element up anew on each call, so a reference from before a page change is not reused.
Status WebDriver::click(const std::string& css) {
  auto element = find(css);
  if (!element) return fail(element.error());
  auto clicked = call("POST", "/element/" + element.value() + "/click");
  if (!clicked) return fail(clicked.error());
  return ok_status();
}

Status WebDriver::type(const std::string& css, const std::string& text) {
  auto element = find(css);
  if (!element) return fail(element.error());
  auto typed = call("POST", "/element/" + element.value() + "/value", {{"text", text}});
  if (!typed) return fail(typed.error());
  return ok_status();
}

}  // namespace varnel::testing
