/*
 * Carries out the podman operations on Linux by running the `podman` and `systemctl --user`
 * programs and reading what they print. podman_run picks the operation by name, checks its
 * arguments against the settings' name and image prefixes, and starts programs through a Runner
 * made for that one call. Services aren't created with podman directly: a unit file is written and
 * the user's systemd is told to reload and restart, so the unit file is the lasting state. Where
 * absence is an answer, as in inspecting, a missing object comes back as null or nothing; other
 * failures throw.
 */
#include "norva-connectors/src/hosting/podman/linux_layer.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "norva-connectors/src/lib/arguments.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/child_process.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::connectors::podman {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kDefaultLines = 200;
constexpr uint64_t kMostLines = 10'000;
// 4 MiB for one program's output.
constexpr size_t kOutputCap = 4 << 20;
constexpr std::chrono::milliseconds kProgramDeadline{120'000};

// What a finished program left behind. A status other than 0 gets this far only if the caller of
// run() allowed it.
struct Ran {
  int status = 0;
  std::string output;
};

// Runs programs for one call with a fixed environment, set limits and the call's stop token, and
// turns each way a program can end into a result or an exception.
class Runner {
 public:
  Runner(const std::vector<std::string>& environment, const PodmanSettings& settings,
         std::stop_token stop)
      : stop_(std::move(stop)) {
    std::string path;
    for (const std::string& entry : environment) {
      // The settings decide the runtime directory. An inherited entry is dropped so that the one
      // added below is the only one, and podman and systemctl look for the user's sockets in the
      // same place.
      if (entry.starts_with("XDG_RUNTIME_DIR=")) continue;
      if (entry.starts_with("PATH=")) path = entry.substr(5);
      env_.push_back(entry);
    }
    env_.push_back("XDG_RUNTIME_DIR=" + settings.runtime_dir);
    // Kept apart from `env_` because find() searches it in this process, before there is a child.
    path_ = path;
  }

  // Runs `program` with `args`; a non-zero exit fails unless `allow_failure`.
  Ran run(std::string_view program, std::vector<std::string> args,
          std::optional<std::string> input = std::nullopt, bool allow_failure = false) {
    platform::ProcessSpec spec;
    // The program is looked up here and started by its full path; when it is missing the caller
    // gets a plain message instead of a failed start.
    spec.program = find(program);
    spec.args = std::move(args);
    spec.env = env_;
    // A fixed directory, so that no result depends on where the host was started.
    spec.working_dir = "/";
    spec.limits.deadline = kProgramDeadline;
    spec.limits.cpu_seconds = 600;
    spec.limits.address_space_bytes = uint64_t{16} << 30;
    spec.limits.output_bytes = kOutputCap;
    spec.input = std::move(input);
    spec.network_filter = false;  // podman pulls images and talks to its service
    spec.stop = stop_;
    const platform::ProcessOutcome outcome = platform::run_child_process(spec);
    // Only the first argument goes into messages. It names the subcommand, and the rest stays out
    // of error texts.
    const std::string first = spec.args.empty() ? "" : spec.args.front();
    switch (outcome.end) {
      // A stop asked for by the caller is a cancellation, not a failure of podman, and keeps its
      // own exception type.
      case platform::ProcessEnd::Stopped: throw inference::InferenceCancelled();
      case platform::ProcessEnd::NotStarted:
        throw MessageError(fmt::format("podman: {} {} could not be started: {} failed ({})",
                                       program, first, outcome.failed_step,
                                       std::strerror(outcome.error)));
      case platform::ProcessEnd::DeadlinePassed:
        throw MessageError(fmt::format("podman: {} {} ran longer than {} seconds", program, first,
                                       kProgramDeadline.count() / 1000));
      case platform::ProcessEnd::Signalled:
        throw MessageError(
            fmt::format("podman: {} {} ended with signal {}", program, first, outcome.status));
      case platform::ProcessEnd::Exited: break;
    }
    // Callers that pass `allow_failure` have to look at the status themselves, because for them a
    // non-zero exit may be an answer.
    if (outcome.status != 0 && !allow_failure) {
      throw MessageError(fmt::format("podman: {} {} exited with {}: {}", program, first,
                                     outcome.status, first_line(outcome.output)));
    }
    return Ran{outcome.status, outcome.output};
  }

  // Keeps error messages to one line. Without a line break `end` is npos, and substr then takes
  // the whole text.
  static std::string first_line(std::string_view output) {
    const size_t end = output.find('\n');
    return std::string(json::trim_unicode(output.substr(0, end)));
  }

 private:
  // Walks the PATH from left to right, and the first match wins, as in a shell.
  std::string find(std::string_view program) const {
    std::string_view rest = path_;
    while (true) {
      const size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // Empty and relative entries would mean the current directory, so only absolute ones are
      // searched.
      if (!dir.empty() && dir.front() == '/') {
        const fs::path candidate = fs::path(dir) / program;
        // A directory can pass the X_OK test as well, so the candidate must also be a regular
        // file.
        if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
          return candidate.string();
        }
      }
      // The last entry has no colon after it; it has been tried by now, so the search ends.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    throw MessageError(fmt::format("podman: `{}` is not on the PATH of this machine", program));
  }

  std::vector<std::string> env_;
  std::string path_;
  std::stop_token stop_;
};

// Replaces the parser's error with one that names the command, as the position of a syntax error
// says little to the caller.
json::Value parse_output(const Ran& ran, std::string_view what) {
  try {
    return json::parse(ran.output);
  } catch (const std::exception&) {
    throw MessageError(fmt::format("podman: {} answered something that is not JSON", what));
  }
}

// podman's inspect commands answer with a list even for one object. An empty list, or something
// that isn't a list, becomes null.
json::Value first_or_null(const json::Value& value) {
  if (const json::Array* items = value.as_array(); items != nullptr && !items->empty()) {
    return items->front();
  }
  return json::Value(nullptr);
}

// podman has no separate status here for a missing object, so its message is searched, in lower
// case because the wording varies in its capitals.
bool says_no_such(std::string_view output) {
  const std::string lower = [&] {
    std::string text(output);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }();
  return lower.find("no such") != std::string::npos;
}

// A name of this connector: under the name prefix, or for reads and removals a legacy prefix.
std::string checked_name(const json::Value& args, std::string_view key,
                         const PodmanSettings& settings, bool legacy_too) {
  // The name is both a program argument and part of a file name, so it has to pass is_podman_name
  // as well as the prefix test.
  const std::optional<std::string> name = text_argument(args, key);
  if (!name) throw MessageError(fmt::format("provide `{}`", key));
  // The name must be longer than the prefix: with the prefix "app-", "app-web" is inside and
  // "app-" alone isn't.
  auto under = [&](std::string_view prefix) {
    return name->size() > prefix.size() && name->starts_with(prefix);
  };
  const bool inside =
      is_podman_name(*name) && (under(settings.name_prefix) ||
                                (legacy_too && std::any_of(settings.legacy_prefixes.begin(),
                                                           settings.legacy_prefixes.end(), under)));
  if (!inside) {
    // The message names only the current prefix, even where legacy ones are accepted.
    throw MessageError(fmt::format("`{}` is not a name under `{}`", *name, settings.name_prefix));
  }
  return *name;
}

// Limits images to those under the configured prefix. The result goes into the unit file and onto
// command lines, so it may hold only the characters tested below.
std::string checked_image(const json::Value& args, std::string_view key,
                          const PodmanSettings& settings) {
  const std::optional<std::string> image = text_argument(args, key);
  if (!image) throw MessageError(fmt::format("provide `{}`", key));
  // Like a name, an image must have something after the prefix. The ".." test keeps it from
  // stepping out of the prefix as a path would.
  bool usable = image->size() > settings.image_prefix.size() &&
                image->starts_with(settings.image_prefix) && image->size() <= 255 &&
                image->find("..") == std::string::npos;
  for (char c : *image) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '/' || c == ':' || c == '@' ||
                         c == '-' || c == '_';
    // Spaces and line breaks fail here too; a line break would otherwise start a new line in the
    // unit file.
    if (!allowed) usable = false;
  }
  if (!usable) {
    throw MessageError(
        fmt::format("`{}` must be an image under `{}`", *image, settings.image_prefix));
  }
  return *image;
}

// Covers tabs and line breaks as well as DEL. Bytes of 0x80 and above pass, so UTF-8 text is
// accepted.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Letters, digits and "_", not starting with a digit, 1 to 128 characters. An "=" or a quote in
// the key would break the assignment it is written into.
bool is_env_key(std::string_view key) {
  if (key.empty() || key.size() > 128 || (key.front() >= '0' && key.front() <= '9')) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A value for a quoted systemd assignment: backslash and quote escaped, "%" doubled.
std::string unit_quoted(std::string_view value) {
  std::string out;
  for (char c : value) {
    // systemd would end the text at a bare quote and read a bare backslash as an escape. The value
    // 5% "a\b" comes out as 5%% \"a\\b\".
    if (c == '\\' || c == '"') out += '\\';
    // In a unit file "%" starts a specifier, and "%%" stands for the sign itself.
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// Port 0 is refused with the rest, as it would mean any free port and the caller couldn't know
// which.
uint64_t port_number(const json::Value& value) {
  const std::optional<uint64_t> port = value.as_u64();
  if (!port || *port < 1 || *port > 65535) {
    throw MessageError("apply_unit: `ports` must be [host, container] pairs of ports 1-65535");
  }
  return *port;
}

// A missing or null list means no names. The names must be under the current prefix, since they go
// into a new unit.
std::vector<std::string> name_list(const json::Value& args, std::string_view key,
                                   const PodmanSettings& settings) {
  const json::Value* value = args.find(key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_array()) throw MessageError(fmt::format("`{}` must be a list of names", key));
  std::vector<std::string> names;
  for (const json::Value& item : *value->as_array()) {
    // Wraps the item in an object so that checked_name, which looks its name up by key, can test
    // it by the same rules.
    json::Value holder(json::Value::Object{{"item", item}});
    names.push_back(checked_name(holder, "item", settings, false));
  }
  return names;
}

// The unit file of apply_unit, every argument checked before anything runs.
std::string unit_file(const PodmanSettings& settings, const std::string& name,
                      const json::Value& args) {
  // All texts that go into the file are checked in this first half, and the file is put together
  // only after the last check. A bad argument thus fails before an existing unit is touched.
  const std::string image = checked_image(args, "image", settings);
  std::vector<std::pair<uint64_t, uint64_t>> ports;
  if (const json::Value* value = args.find("ports"); value != nullptr && !value->is_null()) {
    if (!value->is_array()) {
      throw MessageError("apply_unit: `ports` must be [host, container] pairs of ports 1-65535");
    }
    for (const json::Value& pair : *value->as_array()) {
      const json::Array* two = pair.as_array();
      if (two == nullptr || two->size() != 2) {
        throw MessageError("apply_unit: `ports` must be [host, container] pairs of ports 1-65535");
      }
      ports.emplace_back(port_number((*two)[0]), port_number((*two)[1]));
    }
  }
  std::vector<std::string> environment;
  if (const json::Value* value = args.find("env"); value != nullptr && !value->is_null()) {
    if (!value->is_object()) throw MessageError("apply_unit: `env` must be an object of texts");
    for (const json::Member& member : *value->as_object()) {
      const std::string_view key = member.first.view();
      if (!is_env_key(key)) {
        throw MessageError(
            fmt::format("apply_unit: `{}` is not an environment variable name", key));
      }
      // A line break in a value would end the Environment line, and the rest would be read as a
      // setting of its own.
      if (!member.second.is_string() || has_control(member.second.as_string()->view())) {
        throw MessageError(fmt::format(
            "apply_unit: `env.{}` must be a text without line breaks or control characters", key));
      }
      // Quoted as a whole, so that a value with spaces stays one assignment.
      environment.push_back(fmt::format("Environment=\"{}={}\"", key,
                                        unit_quoted(member.second.as_string()->view())));
    }
  }
  const std::vector<std::string> secrets = name_list(args, "secrets", settings);
  const std::vector<std::string> networks = name_list(args, "networks", settings);
  std::optional<std::string> health_path;
  if (const json::Value* value = args.find("healthPath"); value != nullptr && !value->is_null()) {
    if (!value->is_string() || !is_plain_path(value->as_string()->view())) {
      throw MessageError("`healthPath` must be a plain path, like /healthz");
    }
    health_path = value->as_string()->str();
  }
  const json::Value* auto_update_value = args.find("autoUpdate");
  // Only a plain true turns updates on; anything else leaves them off.
  const bool auto_update =
      auto_update_value != nullptr && auto_update_value->as_bool() == std::optional<bool>(true);
  // Automatic updates count as wanting a health check, because podman needs one to tell whether
  // the new image works. The check needs a port to call, and it uses the first pair.
  if ((health_path || auto_update) && ports.empty()) {
    throw MessageError("apply_unit: a health check needs `ports`, to reach the service on");
  }

  std::string file;
  if (settings.self_unit) {
    // PartOf passes a stop or restart of the host's own unit on to this service, and After keeps
    // it from starting before the host does.
    file += fmt::format("[Unit]\nAfter={0}.service\nPartOf={0}.service\n\n", *settings.self_unit);
  }
  file += fmt::format("[Container]\nContainerName={}\nImage={}\n", name, image);
  for (const auto& [host, container] : ports) {
    // Published on the loopback address only, so the service can't be reached from other machines
    // directly.
    file += fmt::format("PublishPort=127.0.0.1:{}:{}\n", host, container);
  }
  for (const std::string& line : environment) file += line + "\n";
  for (const std::string& secret : secrets) file += "Secret=" + secret + "\n";
  // With the host's network there are no separate networks to join, so the given `networks` are
  // checked but not written.
  if (settings.host_network) {
    file += "Network=host\n";
  } else {
    for (const std::string& network : networks) file += "Network=" + network + "\n";
  }
  if (health_path || auto_update) {
    file += fmt::format("HealthCmd=curl -fsS -o /dev/null http://127.0.0.1:{}{}\n",
                        ports.front().second, health_path.value_or("/health/live"));
  }
  if (auto_update) file += "AutoUpdate=registry\n";
  file += "\n[Service]\nRestart=always\n\n[Install]\nWantedBy=default.target\n";
  return file;
}

// Writes the unit beside its final place and renames it, so a reader sees the old file or the new
// one, never half of one.
void write_through_rename(const fs::path& dir, const std::string& name, const std::string& bytes) {
  std::error_code error;
  // A failure here isn't reported by itself; without the directory the file below can't be opened,
  // and that is.
  fs::create_directories(dir, error);
  const fs::path target = dir / (name + ".container");
  // It lies in the same directory because a rename replaces a file in one step only within one
  // file system. The ending ".tmp" keeps it from being taken for a unit, and the process id keeps
  // two processes apart.
  const fs::path temporary = dir / fmt::format(".{}.container.{}.tmp", name, getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushed before the test, so that a full disk shows up here and not after the rename.
    out.flush();
    if (!out) {
      fs::remove(temporary, error);
      throw MessageError(
          fmt::format("podman: the unit file {} could not be written", target.string()));
    }
  }
  // Runs after the block above has closed the stream, so all bytes are handed over before the file
  // gets its real name.
  fs::rename(temporary, target, error);
  if (error) {
    fs::remove(temporary, error);
    throw MessageError(fmt::format("podman: the unit file {} could not be replaced: {}",
                                   target.string(), error.message()));
  }
}

json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  return json::Value(json::Value::Object(members));
}

}  // namespace

LinuxPodmanPlatform::LinuxPodmanPlatform(std::vector<std::string> environment)
    : environment_(std::move(environment)) {}

// Passes on only the variables podman and systemctl need to find programs, the home directory and
// the user's bus. Everything else in the host's environment, its keys included, stays out of the
// children. Variables that aren't set are left out.
std::vector<std::string> podman_child_environment(const platform::Environment& environment) {
  std::vector<std::string> entries;
  for (std::string_view name :
       {"PATH", "HOME", "USER", "LOGNAME", "LANG", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (std::optional<std::string> value = environment.get(name)) {
      entries.push_back(std::string(name) + "=" + *value);
    }
  }
  return entries;
}

std::optional<UnitState> LinuxPodmanPlatform::podman_unit_state(const PodmanSettings& settings,
                                                                std::string_view name,
                                                                std::stop_token stop) {
  Runner runner(environment_, settings, stop);
  // `show` prints Key=Value lines and also exits with 0 for a unit systemd doesn't know, so the
  // missing case has to be read from LoadState.
  const Ran ran = runner.run("systemctl", {"--user", "show", std::string(name) + ".service",
                                           "--property=LoadState,ActiveState,SubState,NRestarts"});
  UnitState state;
  bool found = true;
  for (std::string_view line : json::split_lines(ran.output)) {
    // Cut at the first "=" only, so a value may hold more of them.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = json::trim_unicode(line.substr(equals + 1));
    // Kept in a flag instead of returning at once, because the order of the lines isn't relied on.
    if (key == "LoadState" && value == "not-found") found = false;
    if (key == "ActiveState") state.active_state = value;
    if (key == "SubState") state.sub_state = value;
    if (key == "NRestarts") {
      uint32_t count = 0;
      for (char c : value) {
        // Stops at the first character that isn't a digit; a value without digits gives 0.
        if (c < '0' || c > '9') break;
        count = count * 10 + static_cast<uint32_t>(c - '0');
      }
      state.restarts = count;
    }
  }
  if (!found) return std::nullopt;
  return state;
}

std::optional<json::Value> LinuxPodmanPlatform::podman_inspect_container(
    const PodmanSettings& settings, std::string_view name, std::stop_token stop) {
  Runner runner(environment_, settings, stop);
  // Failure is allowed because a container that doesn't exist is an expected answer, told from
  // real errors below.
  const Ran ran =
      runner.run("podman", {"container", "inspect", std::string(name)}, std::nullopt, true);
  if (ran.status != 0) {
    if (says_no_such(ran.output)) return std::nullopt;
    throw MessageError(fmt::format("podman: podman container exited with {}: {}", ran.status,
                                   Runner::first_line(ran.output)));
  }
  json::Value first = first_or_null(parse_output(ran, "podman container inspect"));
  // An empty list means the same to the caller as a missing container.
  if (first.is_null()) return std::nullopt;
  return first;
}

// Runs one operation. Each branch checks its arguments before it starts a program, and the
// branches that change something throw if a command they depend on fails.
json::Value LinuxPodmanPlatform::podman_run(const PodmanSettings& settings,
                                            std::string_view operation, json::Value args,
                                            std::stop_token stop) {
  Runner runner(environment_, settings, stop);
  // Reading and removing accept legacy prefixes, so old containers can still be seen and cleaned
  // up; whatever is created must use the current prefix.
  auto reads_name = [&] { return checked_name(args, "name", settings, true); };
  auto new_name = [&] { return checked_name(args, "name", settings, false); };
  // Runs a podman command that prints a list and gives its first element. A missing object gives
  // null, and any other failure throws.
  auto first_unless_missing = [&](std::vector<std::string> argv, std::string_view what) {
    const Ran ran = runner.run("podman", std::move(argv), std::nullopt, true);
    if (ran.status != 0) {
      if (says_no_such(ran.output)) return json::Value(nullptr);
      throw MessageError(fmt::format("podman: podman {} exited with {}: {}", what, ran.status,
                                     Runner::first_line(ran.output)));
    }
    return first_or_null(parse_output(ran, "podman " + std::string(what)));
  };

  if (operation == "list") {
    const json::Value all =
        parse_output(runner.run("podman", {"ps", "--all", "--format", "json"}), "podman ps");
    json::Array kept;
    if (const json::Array* entries = all.as_array()) {
      for (const json::Value& entry : *entries) {
        const json::Value* names = entry.find("Names");
        bool ours = false;
        if (names != nullptr && names->is_array()) {
          for (const json::Value& n : *names->as_array()) {
            if (!n.is_string()) continue;
            const std::string_view text = n.as_string()->view();
            // A container may have several names, and one under a prefix is enough to list it. All
            // other containers on the machine are left out of the answer.
            ours = ours || text.starts_with(settings.name_prefix) ||
                   std::any_of(settings.legacy_prefixes.begin(), settings.legacy_prefixes.end(),
                               [&](const std::string& p) { return text.starts_with(p); });
          }
        }
        if (ours) kept.push_back(entry);
      }
    }
    return json::Value(std::move(kept));
  }
  if (operation == "status") {
    const std::string name = reads_name();
    const std::optional<UnitState> state = podman_unit_state(settings, name, stop);
    if (!state) return json::Value(nullptr);
    return object({{"activeState", json::Value(state->active_state)},
                   {"name", json::Value(name)},
                   {"restarts", json::Value(state->restarts)},
                   {"subState", json::Value(state->sub_state)}});
  }
  if (operation == "inspect") {
    return first_unless_missing({"container", "inspect", reads_name()}, "container");
  }
  if (operation == "stats") {
    return first_unless_missing({"stats", "--no-stream", "--format", "json", reads_name()},
                                "stats");
  }
  if (operation == "image_inspect") {
    return first_unless_missing({"image", "inspect", checked_image(args, "image", settings)},
                                "image");
  }
  if (operation == "logs") {
    const std::string name = reads_name();
    uint64_t lines = kDefaultLines;
    if (const json::Value* value = args.find("lines"); value != nullptr && !value->is_null()) {
      // A given count outside 1 to 10000 is refused, not cut to fit.
      const std::optional<uint64_t> given = value->as_u64();
      if (!given || *given < 1 || *given > kMostLines) {
        throw MessageError("logs: `lines` is 1 to 10000");
      }
      lines = *given;
    }
    const Ran ran = runner.run("podman", {"logs", "--tail", std::to_string(lines), name});
    // Logs can hold any bytes, but a JSON text can't, so broken UTF-8 is replaced.
    return object(
        {{"name", json::Value(name)}, {"text", json::Value(json::utf8_lossy(ran.output))}});
  }
  if (operation == "test_connection") {
    try {
      // This shows that podman itself answers; the step after it shows that the user's systemd can
      // run units, which apply_unit needs.
      json::Value version =
          parse_output(runner.run("podman", {"version", "--format", "json"}), "podman version");
      // `is-system-running` exits with non-zero for every state but "running", so failure is
      // allowed and the printed word decides.
      const Ran systemd =
          runner.run("systemctl", {"--user", "is-system-running"}, std::nullopt, true);
      const std::string state = Runner::first_line(systemd.output);
      // "degraded" (some unit failed) still runs units.
      if (state != "running" && state != "degraded") {
        throw MessageError(fmt::format("podman: the user's systemd is {}",
                                       state.empty() ? "not reachable" : state));
      }
      return object({{"ok", json::Value(true)}, {"version", std::move(version)}});
    } catch (const inference::InferenceCancelled&) {
      // Cancellation goes on to the caller; other errors become an answer with `ok` false.
      throw;
    } catch (const std::exception& e) {
      return object({{"error", json::Value(e.what())}, {"ok", json::Value(false)}});
    }
  }
  if (operation == "put_secret") {
    const std::string name = new_name();
    const json::Value* value = args.find("value");
    if (value == nullptr || !value->is_string() || value->as_string()->empty()) {
      throw MessageError("provide `value`, the secret");
    }
    // The "-" makes podman read the secret from its standard input, so the value never stands in
    // the argument list, where other processes could see it. --replace lets the same name be set
    // again.
    runner.run("podman", {"secret", "create", "--replace", name, "-"}, value->as_string()->str());
    return object({{"name", json::Value(name)}});
  }
  if (operation == "apply_unit") {
    const std::string name = new_name();
    const std::string file = unit_file(settings, name, args);
    // The order matters: the file has to be in place before the reload, which makes the service
    // from it, and the restart must come after the reload or it would run the old definition. A
    // restart also starts a service that wasn't running.
    write_through_rename(settings.units_dir, name, file);
    runner.run("systemctl", {"--user", "daemon-reload"});
    runner.run("systemctl", {"--user", "restart", name + ".service"});
    return object(
        {{"name", json::Value(name)},
         {"unitFile", json::Value((settings.units_dir / (name + ".container")).string())}});
  }
  if (operation == "remove") {
    const std::string name = reads_name();
    // Stopped while systemd still knows the unit. It may already be stopped or gone, so a failure
    // doesn't keep the file from being removed.
    runner.run("systemctl", {"--user", "stop", name + ".service"}, std::nullopt, true);
    std::error_code error;
    // False without an error means there was no such file; the call still succeeds and reports
    // `removed` as false.
    const bool removed = fs::remove(settings.units_dir / (name + ".container"), error);
    if (error) {
      throw MessageError(fmt::format("podman: the unit file of `{}` could not be removed: {}", name,
                                     error.message()));
    }
    // Makes systemd forget the service that came from the removed file.
    runner.run("systemctl", {"--user", "daemon-reload"});
    return object({{"name", json::Value(name)}, {"removed", json::Value(removed)}});
  }
  if (operation == "remove_secret" || operation == "ensure_network" ||
      operation == "remove_network") {
    const bool creating = operation == "ensure_network";
    const std::string name = creating ? new_name() : reads_name();
    if (operation == "remove_secret") runner.run("podman", {"secret", "rm", name});
    // --ignore makes an existing network a success, so the call can be repeated.
    if (operation == "ensure_network")
      runner.run("podman", {"network", "create", "--ignore", name});
    if (operation == "remove_network") runner.run("podman", {"network", "rm", name});
    return object({{"name", json::Value(name)}});
  }
  if (operation == "attach_network" || operation == "detach_network") {
    const bool attaching = operation == "attach_network";
    const std::string name = attaching ? new_name() : reads_name();
    // Attaching requires current prefixes for both names, while detaching accepts legacy ones for
    // both.
    const std::string network = checked_name(args, "network", settings, !attaching);
    runner.run("podman", {"network", attaching ? "connect" : "disconnect", network, name});
    return object({{"name", json::Value(name)}, {"network", json::Value(network)}});
  }
  if (operation == "image_tag") {
    const std::string image = checked_image(args, "image", settings);
    // The new tag is held to the same prefix as the image, so tagging can't name an image outside
    // it.
    const std::string tag = checked_image(args, "tag", settings);
    runner.run("podman", {"tag", image, tag});
    return object({{"image", json::Value(image)}, {"tag", json::Value(tag)}});
  }
  if (operation == "auto_update") {
    const json::Value* dry = args.find("dryRun");
    std::vector<std::string> argv = {"auto-update", "--format", "json"};
    // Only a plain true asks for a dry run; without it, podman pulls new images and restarts the
    // units that use them.
    if (dry != nullptr && dry->as_bool() == std::optional<bool>(true))
      argv.emplace_back("--dry-run");
    return parse_output(runner.run("podman", std::move(argv)), "podman auto-update");
  }
  throw MessageError(fmt::format("podman has no operation `{}`", operation));
}

}  // namespace norva::connectors::podman
