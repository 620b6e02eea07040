// The one reader of connector settings, and the host of a batch of connector calls that reads
// each setting once.
//
// read_connector_setting asks the host for the Connected Systems value stored under `key`; a
// value that is not blank after trimming white space is the result, trimmed. A missing or blank
// value, or a failed read (dropped without a trace), falls to the environment variable
// `env_name` of `environment`: set, valid UTF-8 and not blank, it is the result, trimmed. An
// empty name, and every other case, gives none. It never fails and keeps nothing: each call
// reads afresh, so a changed setting applies to the next operation. Nothing of a setting is
// logged.
//
// Threads: any; the call blocks on the host.
#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::platform {
class Environment;
}

namespace norva::connectors {

std::optional<std::string> read_connector_setting(ConnectorHost& host, std::string_view key,
                                                  std::string_view env_name,
                                                  const platform::Environment& environment,
                                                  std::stop_token stop);

// The host of one batch of connector calls that belong together (one check of a polling job,
// which makes one request a page): every operation goes to the host it wraps, except that a
// Connected Systems value is read once. The first answer for a key (a value or none) is kept and
// given to the batch's later reads of that key; a read that fails is not kept, so the next one
// reads again. A setting changed during the batch applies from the next batch. The kept values,
// secrets among them, live in memory as long as this host, and nothing of them is logged.
//
// Threads: any; the kept answers are behind a lock that is never held across a read. The host
// it wraps must outlive it.
class ReadOnceSettingsHost final : public DelegatingConnectorHost {
 public:
  using DelegatingConnectorHost::DelegatingConnectorHost;

  std::optional<std::string> host_connected_value(std::string_view key,
                                                  std::stop_token stop) override EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::map<std::string, std::optional<std::string>, std::less<>> answers_ GUARDED_BY(mutex_);
};

}  // namespace norva::connectors
