// The three mail providers of the mail connectors, each a process-wide stateless object over
// the shared flow (flow.hpp), with the provider pieces other code and tests read directly.
//
// Postmark (postmark.cpp): requests to the Postmark API with the server token in
// "X-Postmark-Server-Token"; a 2xx answer is accepted only with "ErrorCode" 0.
// SendGrid (sendgrid/): the global or, for the region "eu", the EU endpoint; a Bearer key; the
// key test asks for the "mail.send" scope.
// Cloudflare Email (cloudflare/): the account's sending endpoint on the Cloudflare API; the test
// verifies an account token, then a user token.
//
// Pure request builders and answer readers; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-connectors/src/email/mod/flow.hpp"

namespace norva::connectors {

const MailProvider& postmark_provider();
const MailProvider& sendgrid_provider();
const MailProvider& cloudflare_email_provider();

// Postmark
ConnectorHttpRequest postmark_request(std::string method, std::string_view path,
                                      std::string_view token, const json::Value* body);
std::optional<std::string> postmark_error_text(const json::Value& body);
std::optional<std::string> postmark_check_token(const HttpReply& answer);
std::optional<std::string> postmark_result(const HttpReply& answer);

// SendGrid
std::string_view sendgrid_base_url(const MailOptions& options);
ConnectorHttpRequest sendgrid_request(std::string method, std::string url, std::string_view key,
                                      const json::Value* body);
std::optional<std::string> sendgrid_error_text(const HttpReply& answer);
std::optional<std::string> sendgrid_check_key(const HttpReply& answer);
std::optional<std::string> sendgrid_result(const HttpReply& answer);

// Cloudflare Email
std::string check_cloudflare_account_id(const MailOptions& options);
std::optional<std::string> cloudflare_error_reason(const json::Value& envelope);

}  // namespace norva::connectors
