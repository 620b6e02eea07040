// The Podman connector's Linux layer: the operations over the `podman` and `systemctl --user`
// programs, run as child processes (norva-platform/src/child_process.hpp). Both programs are
// found on the PATH of the environment the layer is given and run by absolute path, with exactly
// that environment plus XDG_RUNTIME_DIR set to the runtime folder, a time limit of two minutes,
// at most 4 MiB of output kept, and the child killed on a stop. No shell runs: every program
// gets an argument vector. A program that fails reads "podman: {program} {first argument}
// exited with {status}: {first line of its output}".
//
// Every name, network, secret and image is checked before anything runs: names (and secrets and
// networks) pass is_podman_name and begin with the name prefix, or for the reads and the
// removals one of the legacy prefixes; images begin with the image prefix and hold only the
// characters of an image reference. Nothing written into a unit file holds a control
// character, and unit files are replaced through a temporary file and a rename in the units
// folder. Secret values go on standard input only. Published ports bind to 127.0.0.1.
//
// Operations and their arguments (beyond these, none):
//   list                   -                         podman ps --all --format json: the entries
//                                                    one of whose Names begins with a prefix
//   status                 name                      the unit's systemd state, or null
//   inspect, stats         name                      podman container inspect / podman stats
//                                                    --no-stream --format json: the first
//                                                    element, or null
//   image_inspect          image                     podman image inspect: the first, or null
//   logs                   name, lines (200; 10000)  podman logs --tail {lines}: {name, text}
//   test_connection        -                         podman version --format json, systemctl
//                                                    --user is-system-running: {ok, version}
//   put_secret             name, value               podman secret create --replace {name} -
//   apply_unit             name, image, ports ([[host, container], ...]), env ({KEY: text}),
//                          secrets, networks (names), healthPath, autoUpdate (boolean)
//                                                    writes {name}.container, then daemon-reload
//                                                    and restart {name}.service
//   remove                 name                      stop {name}.service, the unit file removed,
//                                                    daemon-reload: {name, removed}
//   remove_secret, ensure_network, remove_network
//                          name                      podman secret rm / network create --ignore
//                                                    / network rm: {name}
//   attach_network, detach_network
//                          name, network             podman network connect / disconnect
//                                                    {network} {name}: {name, network}
//   image_tag              image, tag                podman tag {image} {tag}: {image, tag}
//   auto_update            dryRun (boolean)          podman auto-update --format json
//                                                    [--dry-run]: the parsed answer
//
// A unit file: [Unit] with After= and PartOf= the self unit's service when one is set;
// [Container] with ContainerName= the name (so Podman's container carries the unit's name),
// Image=, one PublishPort=127.0.0.1:{host}:{container} per pair, Environment= per variable,
// Secret= per secret, Network= per network or Network=host with the host-network setting,
// HealthCmd= (a GET of 127.0.0.1 on the first container port and `healthPath`, "/health/live"
// by default) for `healthPath` or `autoUpdate`, AutoUpdate=registry for `autoUpdate`;
// [Service] Restart=always; [Install] WantedBy=default.target.
//
// Threads: any; the calls block on the child processes.
#pragma once

#include <string>
#include <vector>

#include "norva-connectors/src/hosting/podman/podman.hpp"

namespace norva::platform {
class Environment;
}

namespace norva::connectors::podman {

class LinuxPodmanPlatform final : public PodmanPlatform {
 public:
  // `environment`: "NAME=value" entries, the children's whole environment (XDG_RUNTIME_DIR is
  // replaced by the runtime folder).
  explicit LinuxPodmanPlatform(std::vector<std::string> environment);

  json::Value podman_run(const PodmanSettings& settings, std::string_view operation,
                         json::Value args, std::stop_token stop) override;
  std::optional<UnitState> podman_unit_state(const PodmanSettings& settings, std::string_view name,
                                             std::stop_token stop) override;
  std::optional<json::Value> podman_inspect_container(const PodmanSettings& settings,
                                                      std::string_view name,
                                                      std::stop_token stop) override;

 private:
  std::vector<std::string> environment_;
};

// The environment the connector hands its layer: PATH, HOME, USER, LOGNAME, LANG and the
// D-Bus session address of `environment` where set (nothing else of the process's).
std::vector<std::string> podman_child_environment(const platform::Environment& environment);

}  // namespace norva::connectors::podman
