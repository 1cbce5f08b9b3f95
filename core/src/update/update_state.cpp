/*
 * Keeps the update state as a JSON file: serialize_update_state and parse_update_state turn it
 * into text and back, and UpdateStateStore reads and replaces the file. Parsing is strict, and one
 * ill-typed member rejects the whole text, while load() turns any such failure into an empty state
 * with a warning. Changes go through change(), which holds a lock from the reading to the writing,
 * so that two writers cannot overwrite each other's result. Members read and members written are
 * listed separately and must keep the same key names.
 */
#include "update/update_state.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "platform/state_folder.hpp"

namespace varnel {
namespace {

using nlohmann::json;

// 1048576 bytes; load() and parse_update_state both depend on it.
constexpr std::size_t kMaxStateBytes = 1 << 20;

// Reads one member of `object` of the expected type; absent is the default.
template <class T>
Status read_member(const json& object, const char* key, T& out) {
  const auto found = object.find(key);
  // `out` is left untouched here, so the default in the struct's declaration stands; JSON null
  // counts as absent.
  if (found == object.end() || found->is_null()) return ok_status();
  if constexpr (std::is_same_v<T, std::string>) {
    if (!found->is_string()) return fail(std::string(key) + " is not a text");
    out = found->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return fail(std::string(key) + " is not true or false");
    out = found->template get<bool>();
  } else {
    // A number written as 1.0 is a float to the JSON library and is refused.
    if (!found->is_number_integer()) return fail(std::string(key) + " is not a whole number");
    const auto value = found->template get<std::int64_t>();
    // Negative counts and times are refused. An unsigned value above the signed 64-bit range, such
    // as 9223372036854775808, turns negative in the conversion and is stopped here too.
    if (value < 0) return fail(std::string(key) + " is negative");
    // Matters for the int members: 3000000000 exceeds 2147483647 and is refused instead of being
    // narrowed. For a 64-bit member the comparison is never true.
    if (value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      return fail(std::string(key) + " is too large");
    }
    out = static_cast<T>(value);
  }
  return ok_status();
}

Result<UpdateTrial> read_trial(const json& object) {
  if (!object.is_object()) return fail("trial is not an object");
  UpdateTrial trial;
  // The braces run all the reads before the loop looks at the first result, so the failure
  // reported is the first in this order, not the first to stop the reading.
  for (const auto& status : {read_member(object, "version", trial.version),
                             read_member(object, "previousVersion", trial.previous_version),
                             read_member(object, "bundle", trial.bundle),
                             read_member(object, "previousBundle", trial.previous_bundle),
                             read_member(object, "launcherName", trial.launcher_name),
                             read_member(object, "starts", trial.starts),
                             read_member(object, "deadline", trial.deadline),
                             read_member(object, "committed", trial.committed),
                             read_member(object, "abnormalEnds", trial.abnormal_ends),
                             read_member(object, "runSeconds", trial.run_seconds),
                             read_member(object, "openRun", trial.open_run),
                             read_member(object, "probationOver", trial.probation_over)}) {
    if (!status) return fail("trial: " + status.error());
  }
  // An absent text member passes read_member and stays empty, so this is where it is caught.
  // Counts, times and flags may be absent and keep their defaults.
  if (trial.version.empty() || trial.previous_version.empty() || trial.bundle.empty() ||
      trial.previous_bundle.empty() || trial.launcher_name.empty()) {
    return fail("trial: a version, bundle or launcher name is missing");
  }
  return trial;
}

}  // namespace

bool UpdateState::was_taken_back(std::string_view version) const {
  // Compares the exact text: "1.2" does not match "1.2.0".
  return std::find(taken_back.begin(), taken_back.end(), version) != taken_back.end();
}

std::string serialize_update_state(const UpdateState& state) {
  json out = json::object();
  // Without a trial the key is left out, which parses back as none; the notice is treated alike.
  if (state.trial) {
    const UpdateTrial& t = *state.trial;
    out["trial"] = {{"version", t.version},
                    {"previousVersion", t.previous_version},
                    {"bundle", t.bundle},
                    {"previousBundle", t.previous_bundle},
                    {"launcherName", t.launcher_name},
                    {"starts", t.starts},
                    {"deadline", t.deadline},
                    {"committed", t.committed},
                    {"abnormalEnds", t.abnormal_ends},
                    {"runSeconds", t.run_seconds},
                    {"openRun", t.open_run},
                    {"probationOver", t.probation_over}};
  }
  out["takenBack"] = state.taken_back;
  if (state.notice) {
    out["notice"] = {
        {"from", state.notice->from}, {"to", state.notice->to}, {"byHand", state.notice->by_hand}};
  }
  // Starts as an object so that an empty map is written as {} and not as null, matching the type
  // the parser expects.
  out["failedInstalls"] = json::object();
  for (const auto& [version, when] : state.failed_installs) out["failedInstalls"][version] = when;
  // Paths are bytes; a folder name that is not UTF-8 must not stop the file from being written.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<UpdateState> parse_update_state(std::string_view text) {
  if (text.size() > kMaxStateBytes) return fail("the file is too large");
  // The last argument turns exceptions off; a syntax error comes back as a discarded value, tested
  // next.
  const json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail("not JSON");
  if (!parsed.is_object()) return fail("not a JSON object");
  UpdateState state;
  // The trial may be absent or null, but one that is present must be complete, or the whole state
  // is refused.
  if (const auto trial = parsed.find("trial"); trial != parsed.end() && !trial->is_null()) {
    auto read = read_trial(*trial);
    if (!read) return fail(read.error());
    state.trial = std::move(read).value();
  }
  if (const auto back = parsed.find("takenBack"); back != parsed.end() && !back->is_null()) {
    if (!back->is_array()) return fail("takenBack is not a list");
    for (const auto& version : *back) {
      if (!version.is_string()) return fail("takenBack holds something other than a text");
      state.taken_back.push_back(version.get<std::string>());
    }
  }
  if (const auto notice = parsed.find("notice"); notice != parsed.end() && !notice->is_null()) {
    if (!notice->is_object()) return fail("notice is not an object");
    ReturnNotice read;
    // Unlike a trial, a notice may lack its texts: they stay empty, and only a wrong type is an
    // error.
    for (const auto& status :
         {read_member(*notice, "from", read.from), read_member(*notice, "to", read.to),
          read_member(*notice, "byHand", read.by_hand)}) {
      if (!status) return fail("notice: " + status.error());
    }
    state.notice = std::move(read);
  }
  if (const auto failed = parsed.find("failedInstalls");
      failed != parsed.end() && !failed->is_null()) {
    if (!failed->is_object()) return fail("failedInstalls is not an object");
    for (const auto& [version, when] : failed->items()) {
      // The type is tested first, since get() on a text would throw.
      if (!when.is_number_integer() || when.get<std::int64_t>() < 0) {
        return fail("failedInstalls holds something other than a time");
      }
      state.failed_installs[version] = when.get<std::int64_t>();
    }
  }
  return state;
}

std::optional<UpdateStateStore> UpdateStateStore::for_user() {
  auto folder = platform::private_state_folder("varnel");
  if (!folder) {
    log::error("update state unavailable: " + folder.error());
    return std::nullopt;
  }
  return UpdateStateStore(folder.value());
}

UpdateState UpdateStateStore::load() const {
  std::ifstream in(file(), std::ios::binary);
  if (!in) {
    std::error_code error;
    // Tells a first run from a real problem: a missing file stays silent, while one that exists
    // but does not open, or whose existence cannot be determined, is logged.
    if (std::filesystem::exists(file(), error) || error) {
      log::warn("update state " + file().string() + " cannot be read; no trial assumed");
    }
    return {};
  }
  std::string text;
  // One byte more than the limit, so that a longer file arrives as 1048577 bytes and is refused
  // for its size rather than parsed as a cut-off text.
  text.resize(kMaxStateBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Drops the unused rest of the buffer; a file of 300 bytes leaves a text of 300, without
  // trailing zero bytes for the parser to reject.
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto parsed = parse_update_state(text);
  if (!parsed) {
    log::warn("update state " + file().string() + " is unusable (" + parsed.error() +
              "); no trial assumed");
    return {};
  }
  return std::move(parsed).value();
}

Status UpdateStateStore::change(const std::function<bool(UpdateState&)>& change) const {
  // Held until the function returns, so the reading, the callback and the writing form one step.
  // The lock has a file of its own because the state file is replaced.
  auto lock = platform::lock_exclusively(folder_ / "update-state.lock");
  if (!lock) return fail(lock.error());
  // An unusable file arrives here as an empty state, so a callback that returns true replaces its
  // contents.
  UpdateState state = load();
  // Returning false discards whatever the callback altered in this local copy and still counts as
  // success.
  if (!change(state)) return ok_status();
  return platform::replace_file_atomically(file(), serialize_update_state(state));
}

}  // namespace varnel
