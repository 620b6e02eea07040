/*
 * Runs one connector request through the host until there is an answer to return, a failure to
 * throw or a stop to obey. The loop in send_with_retries looks for a stop before it treats a
 * failure as one, then takes the next wait from the schedule that fits. sleep_for_retry does the
 * waiting and can itself end the call with the cancellation.
 */
#include "norva-connectors/src/support/http/sender.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/reply_too_large.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::connectors {

namespace {

constexpr std::chrono::milliseconds kWaitSlice{50};

}  // namespace

void sleep_for_retry(platform::Env& env, std::chrono::nanoseconds wait,
                     const std::stop_token& stop) {
  // A wait of 120 ms sleeps 50, 50 and 20 ms, with the stop checked before each slice.
  while (wait > std::chrono::nanoseconds::zero()) {
    if (stop.stop_requested()) throw inference::InferenceCancelled();
    const std::chrono::nanoseconds slice =
        std::min<std::chrono::nanoseconds>(wait, std::chrono::nanoseconds(kWaitSlice));
    env.sleep_for(slice);
    wait -= slice;
  }
  // Catches a stop made during the last slice, or already set when the wait is zero, so that no
  // further attempt starts.
  if (stop.stop_requested()) throw inference::InferenceCancelled();
}

HttpReply send_with_retries(ConnectorHost& host, const std::function<ConnectorHttpRequest()>& build,
                            const json::Value* body, const RetryingSend& send,
                            std::stop_token stop) {
  // Written out once, as the body is the same for each attempt. A null pointer means no body and
  // no Content-Type.
  const std::optional<std::string> body_text =
      body != nullptr ? std::optional<std::string>(json::to_string(*body)) : std::nullopt;
  size_t transport_retries = 0;
  size_t rate_limit_retries = 0;
  while (true) {
    // Built inside the loop, so the header added below lands on a new request and does not pile up
    // over the attempts.
    ConnectorHttpRequest request = build();
    if (body_text) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = *body_text;
    }
    HttpReply reply;
    try {
      reply = host.host_connector_http_client(request, stop);
    } catch (const ReplyTooLarge& e) {
      // The same request would bring the same answer: no second attempt.
      if (stop.stop_requested()) throw inference::InferenceCancelled();
      const std::string message = reply_too_large_text(send.provider, e.limit());
      if (send.mail) throw MessageError(message, std::current_exception());
      throw ConnectorError::transport(send.provider, static_cast<uint32_t>(transport_retries + 1),
                                      message, std::current_exception());
    } catch (const chat::HostError& e) {
      if (stop.stop_requested()) throw inference::InferenceCancelled();
      // The counter is both the index of the next wait and the number of waits used: with two
      // waits, the third failure finds 2 < 2 false and reports 3 attempts.
      if (transport_retries < send.transport.size()) {
        sleep_for_retry(host.host_env(), send.transport[transport_retries++], stop);
        continue;
      }
      if (send.mail) {
        // No cause is attached here, since the text already carries the failure's whole chain.
        throw MessageError(
            fmt::format("{} could not be reached: {}", send.provider, chain_text(e)));
      }
      const auto attempts = static_cast<uint32_t>(transport_retries + 1);
      throw ConnectorError::transport(
          send.provider, attempts,
          send.failure_message ? send.failure_message(attempts) : std::string(e.message()),
          std::current_exception());
    }
    // With an empty or used-up schedule the 429 itself is returned, so callers have to check the
    // status.
    if (reply.status == 429 && rate_limit_retries < send.rate_limit.size()) {
      sleep_for_retry(host.host_env(), send.rate_limit[rate_limit_retries++], stop);
      continue;
    }
    return reply;
  }
}

}  // namespace norva::connectors
