// The failure of a connector exchange whose answer is larger than kMaxConnectorReplyBytes
// (connector_host.hpp), announced or found while it was read (the transfer is then abandoned):
// "the answer from {host} is larger than {limit} bytes, the most a connector reads". A HostError
// like every exchange that brings no answer; the retrying sender never tries such a request
// again (support/http/sender.hpp), and the connectors that know their provider say so in its
// name (reply_too_large_text). Immutable; any thread may read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_host.hpp"

namespace norva::connectors {

class ReplyTooLarge : public chat::HostError {
 public:
  ReplyTooLarge(std::string_view url, uint64_t limit);
  uint64_t limit() const noexcept { return limit_; }

 private:
  uint64_t limit_;
};

// "{provider} answered more than {limit} bytes, the most a connector reads".
std::string reply_too_large_text(std::string_view provider, uint64_t limit);

}  // namespace norva::connectors
