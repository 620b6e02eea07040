/*
 * Reads and checks the Podman connector's settings, hands operations to a `PodmanPlatform`, and
 * waits for a service to be live. `podman_call` takes the settings afresh per call and wraps the
 * platform's failures, while `wait_live` has its own path with its own argument checks. That wait
 * runs in rounds: a probe (an HTTP GET or the container's health status) comes first, then the
 * unit's state decides whether a passing probe can be believed. Being live takes an active unit
 * with an unchanged restart count over a short window, unless there is no unit state to read.
 * Clear failures are thrown; running out of time mostly gives an answer with `live` false.
 */
#include "norva-connectors/src/hosting/podman/podman.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-error/src/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/files.hpp"

namespace norva::connectors::podman {

namespace {

using std::chrono::seconds;

constexpr std::string_view kPrefixKey = "podman_name_prefix";
constexpr std::string_view kLegacyKey = "podman_legacy_prefixes";
constexpr std::string_view kRuntimeKey = "podman_runtime_dir";
constexpr std::string_view kUnitsKey = "podman_units_dir";
// A unit file that can't be read within this limit counts as having no health check.
constexpr size_t kUnitFileLimit = 256 * 1024;
constexpr seconds kPause{2};
constexpr seconds kWindow{5};
// One window plus one pause, so a unit that came up just before the deadline can still fill its
// window.
constexpr seconds kGrace{7};
constexpr uint64_t kDefaultTimeout = 300;
constexpr uint64_t kLongestTimeout = 900;
constexpr std::string_view kDefaultPath = "/health/live";

// The trailing dash keeps a prefix from matching inside a longer word: `app-` covers `app-web` but
// not `apple`.
bool is_prefix_name(std::string_view text) noexcept {
  return is_podman_name(text) && text.ends_with('-');
}

std::optional<std::string> setting(ConnectorHost& host, std::string_view key,
                                   std::string_view env_name, const std::stop_token& stop) {
  return read_connector_setting(host, key, env_name, host.host_environment(), stop);
}

// The answer for a connection test whose settings are bad: the error is data here, not an
// exception.
json::Value failed(std::string error) {
  json::Value::Object result;
  result.insert_or_assign("error", json::Value(std::move(error)));
  result.insert_or_assign("ok", json::Value(false));
  return json::Value(std::move(result));
}

// Runs one platform routine; a failure that is not its own ends the call with "podman: {}".
template <class F>
auto guarded(F&& routine) -> decltype(routine()) {
  try {
    return routine();
  } catch (const ConnectorError&) {
    throw;
  } catch (const MessageError&) {
    throw;
  } catch (const inference::InferenceCancelled&) {
    // Cancellation passes unchanged, so a stop is not reported as a Podman failure. Handlers are
    // tried in order, so these must stay ahead of the general one.
    throw;
  } catch (const std::exception& e) {
    throw MessageError(fmt::format("podman: {}", e.what()));
  }
}

// A JSON null counts as absent, so a caller may send optional arguments as null.
bool given(const json::Value& args, std::string_view key) {
  const json::Value* value = args.find(key);
  return value != nullptr && !value->is_null();
}

// Unlike a unit name, a namespace may not end in a dash, because `wait_live` expects the dash
// after it: `guide` passes, `guide-` does not.
bool is_namespace(const json::Value& value) {
  if (!value.is_string()) return false;
  const std::string_view text = value.as_string()->view();
  if (text.size() < 2 || text.size() > 30 || text.front() < 'a' || text.front() > 'z' ||
      text.back() == '-') {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// How far a unit's state backs up a passing probe: Active lets the window run, Starting and
// Changing keep waiting, and Down ends the wait with an error.
enum class Phase : uint8_t { Active, Starting, Changing, Down };

Phase unit_phase(const UnitState& state) {
  const std::string& active = state.active_state;
  if (active == "active") return Phase::Active;
  if (active == "activating") {
    // systemd reports a unit waiting to be restarted as activating, but its process has already
    // exited, so it counts as down.
    return state.sub_state.starts_with("auto-restart") ? Phase::Down : Phase::Starting;
  }
  if (active == "reloading" || active == "refreshing" || active == "deactivating") {
    return Phase::Changing;
  }
  // Takes in `failed`, `inactive` and any state text not named above.
  return Phase::Down;
}

// The wording of `wait_live`'s messages for the chosen probe, so the rounds need not ask which
// probe runs. `reads_unit_while_down` also makes failed rounds look at the unit.
struct ProbeWords {
  std::string present;
  std::string stayed;
  std::string past;
  std::string suffix;
  bool reads_unit_while_down = false;
};

}  // namespace

bool is_podman_name(std::string_view text) noexcept {
  // The length test comes first because `front()` on an empty view is undefined. A trailing dash
  // is allowed, which `is_prefix_name` relies on.
  if (text.size() < 2 || text.size() > 63 || text.front() < 'a' || text.front() > 'z') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool is_plain_path(std::string_view text) noexcept {
  if (text.size() < 2 || text.size() > 64 || !text.starts_with('/') ||
      text.find("..") != std::string_view::npos || text.find("//") != std::string_view::npos) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' ||
           c == '_';
  });
}

// Stops at the first setting that is missing or malformed, so the order here decides which error a
// user sees first.
PodmanSettings podman_settings(ConnectorHost& host, std::stop_token stop) {
  PodmanSettings settings;
  std::optional<std::string> prefix = setting(host, kPrefixKey, {}, stop);
  if (!prefix) {
    throw ConnectorError::not_configured(
        "podman",
        fmt::format("Podman is not set up: `{}` is missing in Connected Systems.", kPrefixKey));
  }
  if (!is_prefix_name(*prefix)) {
    throw MessageError(fmt::format(
        "Podman: `{}` must be lowercase letters, digits and dashes, ending in a dash (like "
        "`guide-`).",
        kPrefixKey));
  }
  settings.name_prefix = std::move(*prefix);

  // A comma-separated list; blanks and repeats are dropped and order is kept. With the prefix
  // `app-`, the text `old-, ,web-,old-` gives `old-` and `web-`.
  if (const std::optional<std::string> legacy = setting(host, kLegacyKey, {}, stop)) {
    std::string_view rest = *legacy;
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view piece = json::trim_unicode(rest.substr(0, comma));
      if (!piece.empty()) {
        if (!is_prefix_name(piece)) {
          throw MessageError(fmt::format(
              "Podman: `{}` holds `{}`; each must be lowercase letters, digits and dashes, "
              "ending in a dash (like `guide-`).",
              kLegacyKey, piece));
        }
        // Tested both ways, so neither prefix may contain the other: with `app-` set, `app-old-`
        // is refused, and so is `app-` itself. Otherwise one name could belong to both.
        if (piece.starts_with(settings.name_prefix) ||
            std::string_view(settings.name_prefix).starts_with(piece)) {
          throw MessageError(fmt::format("Podman: `{}` holds `{}`, which overlaps `{}` (`{}`).",
                                         kLegacyKey, piece, kPrefixKey, settings.name_prefix));
        }
        if (std::find(settings.legacy_prefixes.begin(), settings.legacy_prefixes.end(), piece) ==
            settings.legacy_prefixes.end()) {
          settings.legacy_prefixes.emplace_back(piece);
        }
      }
      // Must come before the next line: `npos + 1` wraps to zero, nothing would be removed and the
      // loop would never end.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }

  std::optional<std::string> runtime = setting(host, kRuntimeKey, "XDG_RUNTIME_DIR", stop);
  if (!runtime) {
    throw MessageError(
        fmt::format("Podman: no runtime directory; set `{}` or XDG_RUNTIME_DIR.", kRuntimeKey));
  }
  settings.runtime_dir = std::move(*runtime);

  if (std::optional<std::string> units = setting(host, kUnitsKey, {}, stop)) {
    settings.units_dir = *units;
  } else if (std::optional<std::string> home = host.host_environment().get("HOME")) {
    // The folder where Podman looks for a user's own container unit files.
    settings.units_dir = std::filesystem::path(*home) / ".config/containers/systemd";
  } else {
    throw MessageError(fmt::format("Podman: no units folder; set `{}`.", kUnitsKey));
  }

  settings.image_prefix = setting(host, "podman_image_prefix", {}, stop).value_or("localhost/");

  if (const std::optional<std::string> network = setting(host, "podman_host_network", {}, stop)) {
    // Only these exact spellings are taken, so a typo such as `True` is an error and not a silent
    // false.
    if (*network != "true" && *network != "false") {
      throw MessageError("Podman: `podman_host_network` is true or false.");
    }
    settings.host_network = *network == "true";
  }

  if (std::optional<std::string> self = setting(host, "podman_self_unit", {}, stop)) {
    if (!is_podman_name(*self)) {
      throw MessageError(
          "Podman: `podman_self_unit` must be a unit name: lowercase letters, digits and dashes.");
    }
    settings.self_unit = std::move(*self);
  }
  return settings;
}

json::Value podman_call(ConnectorHost& host, PodmanPlatform& platform, std::string_view operation,
                        const json::Value& args, std::stop_token stop) {
  // Goes ahead of the settings because `wait_live` reads them itself, and just when a name is
  // given. A wait on a port alone thus works with Podman not set up.
  if (operation == "wait_live") return wait_live(host, platform, args, stop);
  std::optional<PodmanSettings> settings;
  try {
    settings = podman_settings(host, stop);
  } catch (const inference::InferenceCancelled&) {
    throw;
  } catch (const std::exception& e) {
    // Bad settings are a result of the connection test, so they come back as `ok` false; other
    // operations throw.
    if (operation == "test_connection") return failed(chain_text(e));
    throw;
  }
  return guarded(
      [&] { return platform.podman_run(*settings, operation, json::Value(args), stop); });
}

// `name` becomes part of a file path, so the caller must have checked it first; `wait_live` does
// so with `is_podman_name`.
bool has_health_check(const std::filesystem::path& units_dir, std::string_view name) {
  const platform::FileRead read =
      platform::read_regular_file(units_dir / (std::string(name) + ".container"), kUnitFileLimit);
  if (!read.ok()) return false;
  for (std::string_view line : json::split_lines(read.bytes)) {
    // The key must start the line, so a commented-out or indented entry does not count.
    if (line.starts_with("HealthCmd=")) return true;
  }
  return false;
}

json::Value wait_live(ConnectorHost& host, PodmanPlatform& platform, const json::Value& args,
                      std::stop_token stop) {
  // The arguments, in order.
  std::optional<std::string> ns;
  if (given(args, "namespace")) {
    if (!is_namespace(*args.find("namespace"))) {
      throw MessageError(
          "`namespace` must be 2-30 lowercase letters, digits and dashes, starting with a letter");
    }
    ns = args.find("namespace")->as_string()->str();
  }
  // Set exactly when `name` is. The health probe demands a name, so later uses of `*settings` are
  // covered.
  std::optional<PodmanSettings> settings;
  std::optional<std::string> name;
  if (given(args, "name")) {
    settings = podman_settings(host, stop);
    const json::Value& value = *args.find("name");
    const std::string_view text =
        value.is_string() ? json::trim_unicode(value.as_string()->view()) : std::string_view();
    if (text.empty()) throw MessageError("provide `name`");
    if (ns) {
      // The size needs room for the dash and one more character, and guards the index after it.
      // For `guide`, `guide-a` passes, while `guide-` is too short and `guided-a` has no dash at
      // index 5.
      const bool inside = is_podman_name(text) && text.size() >= ns->size() + 2 &&
                          text.starts_with(*ns) && text[ns->size()] == '-';
      if (!inside) {
        throw MessageError(fmt::format(
            "`{0}` is not a name in namespace `{1}`: it must start with `{1}-`", text, *ns));
      }
    } else {
      auto under = [&](std::string_view prefix) {
        // A bare prefix is not a name; at least one character must follow it.
        return text.size() > prefix.size() && text.starts_with(prefix);
      };
      const bool inside =
          is_podman_name(text) &&
          (under(settings->name_prefix) ||
           std::any_of(settings->legacy_prefixes.begin(), settings->legacy_prefixes.end(), under));
      if (!inside) {
        throw MessageError(
            fmt::format("`{}` is not a name under `{}`", text, settings->name_prefix));
      }
    }
    name = std::string(text);
  }
  bool health = false;
  if (given(args, "via")) {
    const json::Value& via = *args.find("via");
    if (via.is_string() && via.as_string()->view() == "health") {
      health = true;
    } else if (!via.is_string() || via.as_string()->view() != "http") {
      throw MessageError("wait_live: `via` must be `http` or `health`");
    }
  }
  if (health) {
    if (!name) throw MessageError(R"(wait_live: `via: "health"` needs `name`, the unit to read)");
    if (given(args, "path")) throw MessageError(R"(wait_live: `path` is for `via: "http"`)");
    // Checked up front, since a container without a health check has no status to turn healthy and
    // the wait would use up its whole timeout.
    if (!has_health_check(settings->units_dir, *name)) {
      throw MessageError(fmt::format(
          R"(wait_live: unit `{}` has no health check for `via: "health"` to read; give it `healthPath` (or `autoUpdate`) in apply_unit)",
          *name));
    }
  }
  std::optional<uint64_t> port;
  // Required for the HTTP probe. With `health` it is optional and just repeated in the answer.
  if (given(args, "port")) {
    port = args.find("port")->as_u64();
    if (!port || *port < 1024 || *port > 65535) throw MessageError("`port` must be 1024-65535");
  } else if (!health) {
    throw MessageError("`port` must be 1024-65535");
  }
  uint64_t timeout = kDefaultTimeout;
  // A value that is not an unsigned integer falls back to 300 seconds, and 2000 is cut to 900.
  // Zero still gives one round, plus the grace time if that round finds the unit active.
  if (const json::Value* value = args.find("timeoutSecs"); value != nullptr && value->as_u64()) {
    timeout = std::min(*value->as_u64(), kLongestTimeout);
  }
  std::string path(kDefaultPath);
  if (!health && given(args, "path")) {
    const json::Value& given_path = *args.find("path");
    if (!given_path.is_string() || !is_plain_path(given_path.as_string()->view())) {
      throw MessageError("`path` must be a plain path, like /healthz");
    }
    path = args.find("path")->as_string()->str();
  }

  // The probe.
  ProbeWords words;
  if (health) {
    words = {fmt::format("container `{}` is healthy", *name),
             fmt::format("container `{}` stayed healthy", *name),
             fmt::format("container `{}` was healthy", *name), "", true};
  } else {
    words = {fmt::format("port {} answers", *port), fmt::format("port {} kept answering", *port),
             fmt::format("port {} answered", *port), ": something else is answering there", false};
  }
  const std::string url = port ? fmt::format("http://127.0.0.1:{}{}", *port, path) : "";
  // True means up and false means try again next round; an exception ends the wait.
  auto check = [&]() -> bool {
    if (health) {
      const std::optional<json::Value> inspection =
          guarded([&] { return platform.podman_inspect_container(*settings, *name, stop); });
      if (!inspection) return false;
      const json::Value* state = inspection->find("State");
      if (state == nullptr) return false;
      const json::Value* running = state->find("Running");
      std::optional<std::string> status;
      // The status may sit under either key; the first one holding a text `Status` wins.
      for (std::string_view holder : {"Health", "Healthcheck"}) {
        const json::Value* object = state->find(holder);
        const json::Value* text = object != nullptr ? object->find("Status") : nullptr;
        if (text != nullptr && text->is_string()) {
          status = text->as_string()->str();
          break;
        }
      }
      // Unhealthy is final and ends the wait. A missing or different status, such as `starting`,
      // gives false and another round.
      if (status == "unhealthy") {
        throw MessageError(fmt::format("wait_live: container `{}` is unhealthy", *name));
      }
      return running != nullptr && running->as_bool() == std::optional<bool>(true) &&
             status == "healthy";
    }
    ConnectorHttpRequest request;
    request.method = "GET";
    request.url = url;
    HttpReply reply;
    try {
      reply = host.host_connector_http_client(request, stop);
    } catch (const chat::HostError&) {
      // A stop can surface as a failed request, so it is told apart here from a port that does not
      // answer yet.
      if (stop.stop_requested()) throw inference::InferenceCancelled();
      return false;
    }
    if (reply.status != 200) return false;
    // The default path also needs a body starting with `Healthy`, so another server answering 200
    // there is not taken for the service. A custom path needs just the 200.
    return path != kDefaultPath || reply.body.starts_with("Healthy");
  };
  auto unit_state = [&]() -> std::optional<UnitState> {
    if (!name) return std::nullopt;
    return guarded([&] { return platform.podman_unit_state(*settings, *name, stop); });
  };
  auto result = [&](bool live, std::optional<std::string> detail) {
    json::Value::Object out;
    if (detail) out.insert_or_assign("detail", json::Value(std::move(*detail)));
    out.insert_or_assign("live", json::Value(live));
    if (name) out.insert_or_assign("name", json::Value(*name));
    if (port) out.insert_or_assign("port", json::Value(*port));
    if (health) out.insert_or_assign("via", json::Value("health"));
    return json::Value(std::move(out));
  };

  // The rounds.
  platform::Env& env = host.host_env();
  // Counted on the monotonic clock, so a change of the system time can't shorten or stretch the
  // wait.
  const auto deadline = env.monotonic_now() + seconds(timeout);
  // Up since `live_since`, with `live_restarts` restarts then. Not an optional time: g++ 12
  // takes the optional's value for maybe uninitialised where it is read only once set.
  bool up = false;
  std::chrono::steady_clock::time_point live_since;
  uint32_t live_restarts = 0;
  // The unit as seen in the latest round, if the probe passed while the unit was still starting or
  // changing. Other rounds clear it, so after the loop it describes the final round.
  std::optional<UnitState> last_unit;
  std::optional<uint32_t> baseline_restarts;
  // Never cleared, so one restart during a window is still reported if time runs out, even after
  // later rounds of another kind.
  std::optional<std::pair<uint32_t, uint32_t>> restarted_while_checked;
  const std::string unit_name = name.value_or("");
  while (true) {
    if (stop.stop_requested()) throw inference::InferenceCancelled();
    if (!check()) {
      up = false;
      last_unit.reset();
      if (words.reads_unit_while_down) {
        if (const std::optional<UnitState> state = unit_state()) {
          if (state->active_state == "failed") {
            throw MessageError(fmt::format("wait_live: unit `{}` failed ({}) before it came up",
                                           unit_name, state->sub_state));
          }
          // Compares with the previous failed probe: 2 restarts then 3 means the unit died while
          // starting, so waiting on is pointless. The first such round just sets the baseline.
          if (baseline_restarts && state->restarts > *baseline_restarts) {
            throw MessageError(
                fmt::format("wait_live: unit `{}` restarted before it came up (NRestarts {} to {})",
                            unit_name, *baseline_restarts, state->restarts));
          }
          baseline_restarts = state->restarts;
        }
      }
    } else {
      const std::optional<UnitState> state = unit_state();
      // With no name, or no state for it, there is nothing to compare, so one passing probe is
      // enough.
      if (!state) return result(true, std::nullopt);
      const Phase phase = unit_phase(*state);
      // The probe passes though the unit is not running, so the answer can't be credited to this
      // unit.
      if (phase == Phase::Down) {
        throw MessageError(fmt::format("wait_live: {}, but unit `{}` is {} ({}){}", words.present,
                                       unit_name, state->active_state, state->sub_state,
                                       words.suffix));
      }
      if (phase == Phase::Starting || phase == Phase::Changing) {
        // The probe passed on both sides of a restart, so what it saw was not held up by this
        // unit's start.
        if (last_unit && state->restarts > last_unit->restarts) {
          throw MessageError(fmt::format(
              "wait_live: {} while unit `{}` restarted before it came up (NRestarts {} to {}){}",
              words.stayed, unit_name, last_unit->restarts, state->restarts, words.suffix));
        }
        last_unit = state;
        // The window must start over once the unit is active; time spent starting does not count.
        up = false;
      } else {
        last_unit.reset();
        const auto now = env.monotonic_now();
        if (!up) {
          up = true;
          live_since = now;
          live_restarts = state->restarts;
        } else if (state->restarts == live_restarts) {
          // With quick probes, rounds fall at 0, 2, 4 and 6 seconds, so the window is met at the
          // fourth.
          if (now - live_since >= kWindow) return result(true, std::nullopt);
        } else {
          // A changed count means the process was replaced between rounds, so the window restarts
          // with the new count.
          restarted_while_checked = std::make_pair(live_restarts, state->restarts);
          live_since = now;
          live_restarts = state->restarts;
        }
      }
    }
    const auto now = env.monotonic_now();
    // With a 300-second timeout and a unit first active at 299, rounds at 301, 303 and 305 still
    // run, and the last one succeeds. Without an open window the loop ends at the deadline.
    if (!(now < deadline || (up && now < deadline + kGrace))) break;
    sleep_for_retry(env, kPause, stop);
  }
  // Comes before the `last_unit` answer, because a unit that keeps restarting is an error, while
  // one still starting may yet come up.
  if (restarted_while_checked) {
    throw MessageError(fmt::format(
        "wait_live: {}, but unit `{}` restarted while it was checked (NRestarts {} to {}) and "
        "never stayed up",
        words.past, unit_name, restarted_while_checked->first, restarted_while_checked->second));
  }
  if (last_unit) {
    std::string detail =
        fmt::format("{}, but unit `{}` was still {} ({}) after {} seconds", words.present,
                    unit_name, last_unit->active_state, last_unit->sub_state, timeout);
    if (last_unit->active_state == "activating") {
      detail += "; a unit with autoUpdate stays activating until its first health check passes";
    }
    return result(false, std::move(detail));
  }
  // Reached when the last probe failed, or when an open window ran out of time with no restart
  // seen.
  return result(false, std::nullopt);
}

}  // namespace norva::connectors::podman
