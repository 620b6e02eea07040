// The reachability probe of the Anthropic interface: one GET of its models list, which tells
// whether the address answers and whether the key (if any) is accepted.
//
// The probe never fails: every failure, from an unusable address to a time-out, is described in
// its result. The key travels only in the "x-api-key" header (marked secret, so never over plain
// http to a remote host and never in a text); the reply body is not read.
//
// Threads: any thread; the probe blocks its thread for at most its time limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/record_fwd.hpp"

namespace norva::inference {

struct InferenceServices;

// The parameters of inference.probeAnthropic; every member may be absent.
struct ProbeAnthropicParams {
  std::optional<std::string> base_url;           // trimmed; blank: the default Anthropic base URL
  std::optional<std::string> api_key;            // trimmed; blank: no "x-api-key"
  std::optional<std::string> anthropic_version;  // blank: "2023-06-01"
  std::optional<uint64_t> timeout_ms;            // the total time limit; none: 8000
};

struct ProbeResult {
  bool reachable = false;
  bool authorized = false;
  std::optional<uint32_t> status;
  // "timeout", "connect", "request" or "other"; only when no reply arrived.
  std::optional<std::string> error_kind;
  std::optional<std::string> message;
  std::string endpoint;
  uint64_t latency_ms = 0;
};

const json::RecordDesc& record_desc(const ProbeAnthropicParams*);
const json::RecordDesc& record_desc(const ProbeResult*);

// The probed address: the trimmed base URL (the default one when absent or blank) without its
// trailing "/" characters, then "/models".
std::string anthropic_models_url(const std::optional<std::string>& base_url,
                                 std::string_view default_base_url);

// The standard reason phrase of an HTTP status ("Unauthorized" for 401), or none.
std::optional<std::string_view> http_reason_phrase(uint16_t status) noexcept;

// Sends the probe with the services' User-Agent, environment (proxies), clock and stop signal.
ProbeResult probe_anthropic_models(const ProbeAnthropicParams& params,
                                   const InferenceServices& services);

}  // namespace norva::inference
