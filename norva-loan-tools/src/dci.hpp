// The DCI core customer service as the customer look-up reaches it: its base URL (a setting,
// else the built-in address, checked by the secure base URL rule), the headers of every request,
// and the account list of one customer.
//
// Threads: any; the calls block on the host's HTTP client. fetch_dci_accounts never fails: a
// failure is told apart from an empty list by its result.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-loan-tools/src/core_banking.hpp"

namespace norva::loan_tools {

// The stored `dci_base_url` (trimmed), else the built-in address, every trailing "/" removed.
// Throws MessageError "DCI base URL must start with https:// (got {})." for a base that is not
// https and not plain http to this computer.
std::string dci_base_url(const chat::ChatContext& context, std::stop_token stop);

// A POST of `body` to `url` with X-DCI-DciApi-Key, Content-Type "application/json" and
// user-agent, in that order. The host's transport failure passes through.
connectors::HttpReply dci_post(const chat::ChatContext& context, std::string_view api_key,
                               std::string url, std::string body, std::stop_token stop);

// The accounts of customer `cust_num`, or none when they could not be read (no answer, a status
// outside 200-299, a body that does not read, "isError" true, or no "data"). No customer number:
// an empty list and no request. Only the first page of 50 is asked for.
std::optional<std::vector<Account>> fetch_dci_accounts(const chat::ChatContext& context,
                                                       std::string_view api_key,
                                                       std::string_view base_url,
                                                       const std::optional<std::string>& cust_num,
                                                       std::stop_token stop);

}  // namespace norva::loan_tools
