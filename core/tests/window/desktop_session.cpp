/*
 * Brings up a private X display and message bus, and builds the environment that points a process
 * at them. start() creates the folders, then runs the two servers one after the other;
 * start_announcing waits for each server's line, which becomes the display name or the bus
 * address. environment() combines those stored values with the folder paths, so it depends on
 * start() having succeeded.
 */
#include "desktop_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>

namespace varnel::testing {
namespace {

// Starts a server that announces where it listens by writing one line to its descriptor 3
// (Xvfb -displayfd, dbus-daemon --print-address), and reads that line.
Result<std::string> start_announcing(std::vector<std::string> argv, std::vector<std::string> env,
                                     const std::filesystem::path& log,
                                     std::unique_ptr<SpawnedProcess>& server) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail("pipe failed");
  // The child writes to ends[1]. The parent closes its own copy right after the start, because
  // read() reports end of file only when no writer is left; a server that dies silently then ends
  // the wait early.
  auto started = SpawnedProcess::start({std::move(argv), std::move(env), log, ends[1]});
  ::close(ends[1]);
  if (!started) {
    ::close(ends[0]);
    return fail(started.error());
  }
  // Handed over before the announcement is read, so the session already owns the process if the
  // wait below fails.
  server = std::move(started.value());

  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The line may arrive in several reads, so bytes are gathered until a newline. The time left is
  // computed anew each round, which keeps the whole wait, not each poll, within kPatience.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{ends[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  // A timeout, a failed read and an early end of file all arrive here without a newline, and the
  // server's log goes into the error.
  if (line.find('\n') == std::string::npos)
    return fail("no announcement from " + log.string() + ": " + read_file(log));
  return line.substr(0, line.find('\n'));
}

}  // namespace

Result<std::unique_ptr<DesktopSession>> DesktopSession::start() {
  std::unique_ptr<DesktopSession> session(new DesktopSession());
  const auto& root = session->folders_.path();
  for (const char* folder : {"home", "run", "config", "cache", "data", "tmp"})
    std::filesystem::create_directories(root / folder);
  // The XDG runtime folder must be accessible to its owner alone, mode 0700.
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);

  const auto plain = environment_with({});
  // With -displayfd Xvfb picks a free display number itself and announces only the digits, so 99
  // becomes ":99" below.
  auto display = start_announcing(
      {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, plain,
      root / "xvfb.log", session->x_server_);
  if (!display) return fail(display.error());
  session->display_ = ":" + display.value();

  auto bus = start_announcing(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile",
       "--address=unix:path=" + (root / "run" / "bus").string(), "--print-address=3"},
      plain, root / "dbus.log", session->bus_);
  if (!bus) return fail(bus.error());
  session->bus_address_ = bus.value();
  return session;
}

std::vector<std::string> DesktopSession::environment(const EnvChanges& extra) const {
  const auto& root = folders_.path();
  EnvChanges changes{
      {"DISPLAY", display_},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"GDK_BACKEND", "x11"},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
      {"HOME", (root / "home").string()},
      {"XDG_RUNTIME_DIR", (root / "run").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"TMPDIR", (root / "tmp").string()},
      // No GPU on a virtual display: keep WebKit on its software path.
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      // No accessibility bus: it would outlive the test as a service of the session bus.
      {"NO_AT_BRIDGE", "1"},
      {"GTK_A11Y", "none"},
  };
  // Applied last, so a caller's value replaces a default above, as when a test passes its own HOME
  // or XDG_RUNTIME_DIR.
  for (const auto& [name, value] : extra) changes[name] = value;
  return environment_with(changes);
}

}  // namespace varnel::testing
