/*
 * Builds the services behind the launcher's commands and ties them together in one command table.
 * The constructor sets up the release trial, wraps the engine's end callback so the trial hears of
 * it, prepares the update folders, registers the commands and only then lets the trial act. Two
 * shared counters, one raised when an engine starts and one when it ends, tell whether an engine
 * is running. Many of the callbacks made here hold `this` or references to members, so the object
 * has to stay in place while they can run.
 */
#include "app/launcher_core.hpp"

#include <unistd.h>

#include <cstdlib>

#include "app/app_texts.hpp"
#include "app/tray_menu.hpp"
#include "base/fill.hpp"
#include "base/log.hpp"
#include "engine/engine_commands.hpp"
#include "engine/spawn_engine.hpp"

#include "base/exit_cleanup.hpp"
#include "platform/process.hpp"
#include "platform/relaunch.hpp"
#include "signin/signin_commands.hpp"
#include "update/bundle_swap.hpp"
#include "update/leftovers.hpp"
#include "update/partial_archive.hpp"
#include "update/update_commands.hpp"

namespace varnel {

// Takes the services by value so that callbacks and shared pointers can be moved into the command
// bodies. Settings, version, engine, opener and folders are references and must outlive the call's
// users.
void register_launcher_commands(CommandRegistry& registry, LauncherCommandServices services) {
  register_signin_commands(registry, services.settings, services.opener,
                           std::move(services.signin_hint), std::move(services.browser_signins));
  register_engine_commands(
      registry,
      {.engine = services.engine, .opener = services.opener, .folders = services.folders});
  register_update_commands(registry, {.settings = services.settings,
                                      .current_version = services.version,
                                      .engine = std::move(services.engine_control),
                                      .environment = std::move(services.update_environment),
                                      .progress = std::move(services.update_progress),
                                      .trial = std::move(services.trial),
                                      .partial_folder = std::move(services.update_cache),
                                      .network = std::move(services.network)});
  // The version is copied into the body, which runs long after `services` has gone.
  registry.add("app_version", Mode::Now, {}, [version = services.version](const Args&) {
    return CommandResult(nlohmann::json(version));
  });
  // The page names its language whenever it changes; the tray follows.
  auto tray_texts = std::make_shared<const TrayTexts>(
      services.trial ? services.trial->previous_version() : std::nullopt);
  registry.add(
      "set_tray_language", Mode::Now, {text_arg("locale")},
      [relabel = std::move(services.relabel_tray), tray_texts](const Args& args) -> CommandResult {
        const auto language = tray_language(args.text("locale"));
        // An unknown language is refused before the tray is touched, so the tray keeps the texts
        // it had.
        if (!language) {
          return fail(
              fill(texts::kInvalidArgs, {"locale", "set_tray_language", texts::kUnknownLanguage}));
        }
        if (relabel) relabel(tray_texts->spec(*language));
        return nlohmann::json(nullptr);
      });
}

LaunchPaths resolve_launch_paths() {
  auto executable = platform::current_executable();
  // Reads `executable`, so it must come before the move in the return. A failure in either lookup
  // travels on inside LaunchPaths.
  auto engine = locate_engine(executable);
  return {.executable = std::move(executable), .engine = std::move(engine)};
}

// The parameter is moved into `options_` first; from here on only `options_` holds the values, and
// references handed to the commands point there.
LauncherCore::LauncherCore(Options options)
    : options_(std::move(options)), opener_(platform::system_opener_program()) {
  const auto state = UpdateStateStore::for_user();
  const auto trial_time = effective_trial_time(options_.settings.update_trial_time);
  // Copied to a local so that the callback below captures the pointer itself and not `this`. It
  // may be null.
  platform::InstanceGuard* guard = options_.guard;
  // A failed executable lookup becomes an empty optional here, so the trial can be made without a
  // known path.
  trial_ = std::make_shared<ReleaseTrial>(ReleaseTrial::Options{
      .store = state,
      .version = options_.version,
      .executable = options_.paths.executable
                        ? std::optional<std::filesystem::path>(options_.paths.executable.value())
                        : std::nullopt,
      .trial_time = trial_time,
      .environment = {.exchange = exchange_paths,
                      .start_previous =
                          [guard](const std::filesystem::path& launcher) {
                            return platform::start_replacement(guard, launcher.string(), {});
                          },
                      .reached = kill_at_named_step},
      .engine_running = [this] { return engine_running(); },
      .exit_after_return =
          [this] {
            // `_exit` runs no destructors and no exit handlers, so the engine and the registered
            // paths have to be dealt with by hand before it.
            stop_engine(engine_);
            remove_registered_paths();
            ::_exit(0);
          },
  });
  // Every end of an engine counts for the trial, besides what the caller wants told.
  options_.engine_targets.on_finished = [ended = engines_ended_, trial = trial_,
                                         told = options_.engine_targets.on_finished] {
    // The end is counted before the trial is told, so an engine_running() check made from there
    // already includes it. The counter and the trial are held by shared pointer, not through
    // `this`, and `told` keeps the caller's own callback, which this assignment replaces.
    ended->fetch_add(1);
    trial->engine_ended();
    if (told) told();
  };
  // Built before the commands because the cleanup below needs its temp_folder; it is moved into
  // the command table afterwards.
  auto update_environment = launcher_apply_environment(
      options_.paths.executable, options_.settings.update_unpack_cap, guard, state, trial_time);
  // Without a known executable there is no place to look for leftovers, so the cleanup is left
  // out.
  if (options_.paths.executable) {
    remove_update_leftovers(options_.paths.executable.value(), update_environment.temp_folder);
  }
  // Partial archives wait here for the next attempt, across launcher runs.
  std::optional<std::filesystem::path> update_cache;
  // getenv gives null for an unset variable, and a std::string must not be built from null; the
  // wrapper turns that case into an empty optional.
  if (auto folder = update_cache_folder([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      })) {
    update_cache = folder.value();
    // Done before the update commands are registered, so no download started through them can be
    // using the folder yet.
    remove_stale_partials(*update_cache, kPartialArchiveKeepTime);
  } else {
    // Not fatal: `update_cache` stays empty and the update commands are registered without a
    // folder for partial archives.
    log::warn("update: downloads cannot be resumed after a restart: " + folder.error());
  }
  // The page hears of the download as it advances.
  DownloadProgress progress = [events = options_.engine_targets.events](
                                  std::uint64_t received, std::optional<std::uint64_t> total) {
    // A core made without an event target drops the progress silently.
    if (!events) return;
    // An unknown size is sent as null, not left out: 4096 bytes of an unknown total give
    // {"received": 4096, "total": null}.
    events->emit("update-progress",
                 {{"received", received},
                  {"total", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}});
  };
  SignInHint signin_hint = [events = options_.engine_targets.events](const nlohmann::json& hint) {
    if (events) events->emit("signin-browser-hint", hint);
  };
  // `options_.folders` is dereferenced here, so the caller must always supply a folder chooser.
  // The local callbacks and the update environment are moved away and must not be used after this
  // call.
  register_launcher_commands(dispatcher_,
                             {.settings = options_.settings,
                              .version = options_.version,
                              .engine = engine_,
                              .opener = opener_,
                              .folders = *options_.folders,
                              .engine_control = {.stop = [this] { stop_engine(engine_); },
                                                 .start = [this] { return start_engine(); }},
                              .update_environment = std::move(update_environment),
                              .update_progress = std::move(progress),
                              .signin_hint = std::move(signin_hint),
                              .browser_signins = browser_signins_,
                              .trial = trial_,
                              .update_cache = std::move(update_cache),
                              .network = options_.network,
                              .relabel_tray = options_.relabel_tray});
  // Comes last, so that whatever the trial does at the start finds the counters, the engine
  // callback and the command table in place.
  trial_->at_start();
}

// This body runs before the members are destroyed. `tasks_` is declared after the engine record,
// the opener and the sign-in attempts, so it is destroyed while they still exist; keep that order.
LauncherCore::~LauncherCore() {
  // A sign-in waiting for the browser would otherwise hold the pool's join for minutes.
  browser_signins_->cancel();
}

bool LauncherCore::start_engine() {
  // A failed spawn returns before the count, so it never makes engine_running() true.
  if (!spawn_engine(engine_, options_.paths.engine, options_.engine_targets)) return false;
  // An engine that ends at once may be counted as ended first. The sums still agree afterwards: 0
  // started and 1 ended becomes 1 and 1, which reads as not running.
  engines_started_->fetch_add(1);
  return true;
}

bool LauncherCore::engine_running() const {
  // Starts and ends are totals over the launcher's whole run: 2 started and 1 ended means one is
  // running, 2 and 2 means none.
  return engines_started_->load() > engines_ended_->load();
}

}  // namespace varnel
