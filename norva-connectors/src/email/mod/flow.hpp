// The operation flow the three mail connectors share, over a provider: `preview` (the send
// request built with an empty key and shown, nothing sent and no key read), `send` (the message
// checked before the key is read, then sent exactly once: a lost answer is reported as "may or
// may not have been sent") and `test_connection` (never failing; three attempts after transport
// failures only, an optional fallback request). The connectors' host-only rule and the
// unknown-operation text are the framework's checks, made before the flow runs.
//
// A provider supplies its identity and setting keys, its option list, its send request, its test
// request(s) with the check of their answers, and the reading of a send answer.
//
// Threads: any; nothing is kept between calls.
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/email/mod/message.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

// The option settings that were present, in the provider's order, with trimmed values.
using MailOptions = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string_view> mail_option(const MailOptions& options, std::string_view key);

class MailProvider {
 public:
  virtual ~MailProvider() = default;

  virtual std::string_view id() const noexcept = 0;
  virtual std::string_view display_name() const noexcept = 0;
  virtual std::string_view domain_key() const noexcept = 0;
  virtual std::string_view key_key() const noexcept = 0;
  virtual std::span<const std::string_view> option_keys() const noexcept = 0;

  // The request that sends `message` (throws when the options do not allow one).
  virtual ConnectorHttpRequest send_request(const OutgoingEmail& message, std::string_view key,
                                            const MailOptions& options) const = 0;
  virtual ConnectorHttpRequest test_request(std::string_view key,
                                            const MailOptions& options) const = 0;
  virtual std::optional<ConnectorHttpRequest> fallback_test_request(
      std::string_view /*key*/, const MailOptions& /*options*/) const {
    return std::nullopt;
  }
  // None when the test answer passes, else the failure's text.
  virtual std::optional<std::string> check_test(const HttpReply& answer) const = 0;
  // The message id of an accepted message (none when the provider gives none); throws the
  // refusal.
  virtual std::optional<std::string> read_send_answer(const HttpReply& answer) const = 0;
};

// `operation` ("preview", "send" or "test_connection") of `provider`.
json::Value mail_call(ConnectorHost& host, const MailProvider& provider, std::string_view operation,
                      const json::Value& args, std::stop_token stop);

// The refusal of a message: ConnectorError Http (provider the display name, operation "send")
// with the reason cut to 300 bytes, or "no reason given".
ConnectorError email_refusal_text(std::string_view display_name, const HttpReply& answer,
                                  const std::optional<std::string>& reason);

// The body of an answer as JSON; null when it is not JSON.
json::Value mail_answer_json(const HttpReply& answer);

// The headers most providers send: `auth_name` with `auth_value`, then Content-Type and Accept
// for JSON.
ConnectorHttpRequest mail_json_request(std::string method, std::string url, std::string auth_name,
                                       std::string auth_value, const json::Value* body);

}  // namespace norva::connectors
