// Sending with retries, which each connector's send routine wraps, and how long to wait before
// trying again.
//
// send_with_retries builds the request afresh for each attempt (`build`); a JSON body, when
// given, goes out as its compact text with "Content-Type: application/json" added after the
// connector's headers. Each attempt is one exchange through the host's connector HTTP operation:
//   - a HostError (no answer) is a transport failure: with a next wait in the transport
//     schedule, wait it and try again; else fail. The failure is ConnectorError Transport
//     (provider text, attempts made, the connector's message for that count, the last failure
//     as its cause), or for the mail connectors the MessageError "{provider} could not be
//     reached: {the failure with its causes, joined by ": "}";
//   - an answer larger than a connector reads (ReplyTooLarge) is never tried again: it fails at
//     once as ConnectorError Transport "{provider} answered more than {limit} bytes, the most a
//     connector reads" (for the mail connectors the MessageError of that text);
//   - a 429 answer with a next wait in the 429 schedule: wait it and try again; else the answer;
//   - any other answer is returned as it is.
// The two schedules are counted apart. A failure met while `stop` is set is the cancellation
// (inference::InferenceCancelled), never retried or wrapped; so is a stop during a wait.
//
// sleep_for_retry waits on the host's Env in slices of at most 50 ms and ends at once, with
// InferenceCancelled, when `stop` is set; a zero wait returns at once.
//
// Nothing here logs a request, an answer or a header. Threads: any; nothing is shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::platform {
class Env;
}

namespace norva::connectors {

using RetrySchedule = std::span<const std::chrono::milliseconds>;

// The common schedule: 250 ms, then 1 s (at most three attempts).
inline constexpr std::chrono::milliseconds kCommonRetryWaits[] = {std::chrono::milliseconds(250),
                                                                  std::chrono::milliseconds(1000)};

struct RetryingSend {
  std::string_view provider;      // the connector's provider text (mail: its display name)
  RetrySchedule transport = {};   // waits after transport failures
  RetrySchedule rate_limit = {};  // waits after 429 answers
  // The Transport error's message for the number of attempts made (unused for mail).
  std::function<std::string(uint32_t attempts)> failure_message;
  bool mail = false;  // fail with the mail connectors' plain message instead
};

HttpReply send_with_retries(ConnectorHost& host, const std::function<ConnectorHttpRequest()>& build,
                            const json::Value* body, const RetryingSend& send,
                            std::stop_token stop);

void sleep_for_retry(platform::Env& env, std::chrono::nanoseconds wait,
                     const std::stop_token& stop);

}  // namespace norva::connectors
