// The records of the `graph` family: the parameters of graph.listMessages and graph.getMessage
// and their replies.
//
// Plain values; any thread may build, read or write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"

namespace norva::graph_mail {

// graph.getMessage: the access token, the mailbox ("/me" when none or blank) and the message.
struct GetOptions {
  std::string access_token;
  std::optional<std::string> mailbox;
  std::string message_id;
};
const json::RecordDesc& record_desc(const GetOptions*);

// graph.listMessages: only the token is needed.
struct ListOptions {
  std::string access_token;
  std::optional<std::string> mailbox;
  std::optional<uint32_t> limit;
  std::optional<std::string> search;
  std::optional<std::string> since;
};
const json::RecordDesc& record_desc(const ListOptions*);

// One message of a listing.
struct GraphMessageSummary {
  std::string id;
  std::string subject;
  std::optional<std::string> from;
  std::optional<std::string> from_name;
  std::optional<std::string> received_date_time;
  std::optional<std::string> body_preview;
  bool has_attachments = false;
  bool is_read = false;
};
const json::RecordDesc& record_desc(const GraphMessageSummary*);

// One message read whole: the summary's keys, its text body and its recipients' addresses.
struct GraphMessage {
  std::string id;
  std::string subject;
  std::optional<std::string> from;
  std::optional<std::string> from_name;
  std::optional<std::string> received_date_time;
  std::optional<std::string> body_preview;
  bool has_attachments = false;
  bool is_read = false;
  std::string body;
  std::vector<std::string> to_recipients;
};
const json::RecordDesc& record_desc(const GraphMessage*);

}  // namespace norva::graph_mail
