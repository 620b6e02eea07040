// The Podman connector's portable layer: its settings and names, the dispatch of a call and
// wait_live, over PodmanPlatform, the three routines that talk to Podman and systemd (the Linux
// layer in linux_layer.hpp is the one the connector uses; tests script their own).
//
// Dispatch (after the table's checks): wait_live runs on its own; every other operation reads
// the settings first (test_connection turns their failure into {"error", "ok": false}) and then
// runs podman_run with a copy of its arguments. A failure of a routine that is not its own
// (neither a ConnectorError, a MessageError nor a stop) ends the call with "podman: {text}".
// The routines run on the calling thread, a worker of the kit's, never the JavaScript thread.
//
// wait_live only reads this computer: one GET of http://127.0.0.1:{port}{path} per round through
// the host's connector HTTP operation, or the container's inspection, and the unit's systemd
// state; its pauses run on the host's Env and end at once on a stop.
//
// Threads: any; the calls block. Nothing is shared between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors::podman {

struct PodmanSettings {
  std::string name_prefix;
  std::vector<std::string> legacy_prefixes;
  std::string runtime_dir;
  std::filesystem::path units_dir;
  std::string image_prefix;
  bool host_network = false;
  std::optional<std::string> self_unit;
};

struct UnitState {
  std::string active_state;
  std::string sub_state;
  uint32_t restarts = 0;
};

class PodmanPlatform {
 public:
  virtual ~PodmanPlatform() = default;
  // Runs the operation `operation` (any of the table's but wait_live) with its arguments.
  virtual json::Value podman_run(const PodmanSettings& settings, std::string_view operation,
                                 json::Value args, std::stop_token stop) = 0;
  // The unit's systemd state; none when there is no such unit.
  virtual std::optional<UnitState> podman_unit_state(const PodmanSettings& settings,
                                                     std::string_view name,
                                                     std::stop_token stop) = 0;
  // Podman's inspection of the container; none when there is no such container.
  virtual std::optional<json::Value> podman_inspect_container(const PodmanSettings& settings,
                                                              std::string_view name,
                                                              std::stop_token stop) = 0;
};

// A letter first, then lower-case ASCII letters, digits or "-", 2-63 bytes in total.
bool is_podman_name(std::string_view text) noexcept;
// A health path: 2 to 64 bytes, beginning with "/", holding neither ".." nor "//", made of
// lower-case ASCII letters, digits, "-", ".", "/" and "_".
bool is_plain_path(std::string_view path) noexcept;

PodmanSettings podman_settings(ConnectorHost& host, std::stop_token stop);

// Runs one operation of the table (the name already checked).
json::Value podman_call(ConnectorHost& host, PodmanPlatform& platform, std::string_view operation,
                        const json::Value& args, std::stop_token stop);

json::Value wait_live(ConnectorHost& host, PodmanPlatform& platform, const json::Value& args,
                      std::stop_token stop);

// Whether the unit file "{name}.container" in `units_dir` has a line beginning "HealthCmd=".
bool has_health_check(const std::filesystem::path& units_dir, std::string_view name);

}  // namespace norva::connectors::podman
