#include "norva-graph-mail/src/reader.hpp"

#include <fmt/format.h>

#include <utility>

#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-inference/src/extra_ca.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/src/url_text.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::graph_mail {

namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kListSelect =
    "id,subject,from,receivedDateTime,bodyPreview,hasAttachments,isRead";
constexpr std::string_view kMessageSelect =
    "id,subject,from,toRecipients,receivedDateTime,bodyPreview,hasAttachments,isRead,body";

std::string graph_root(const platform::Environment& environment) {
  if (auto root = environment.get_nonempty(kGraphUrlVariable)) {
    return std::string(inference::strip_trailing_slashes(*root));
  }
  return std::string(kPublicGraphRoot);
}

std::string mailbox_base(const GraphRequestContext& context,
                         const std::optional<std::string>& mailbox) {
  std::string base = graph_root(*context.environment);
  const std::string_view trimmed = mailbox ? json::trim_unicode(*mailbox) : std::string_view();
  if (trimmed.empty()) return base + "/me";
  return base + "/users/" + inference::encode_path_segment(trimmed);
}

std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string()->str();
}

bool bool_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->as_bool().value_or(false);
}

// The "address" or "name" of the "emailAddress" object of `holder`.
std::optional<std::string> email_part(const json::Value* holder, std::string_view key) {
  if (holder == nullptr) return std::nullopt;
  const json::Value* address = holder->find("emailAddress");
  if (address == nullptr) return std::nullopt;
  return text_member(*address, key);
}

// The message of a failed request: Graph's error message when the body is JSON holding one,
// else the whole body.
std::string failure_message(const std::string& body) {
  try {
    const json::Value parsed = json::parse(body);
    if (const json::Value* error = parsed.find("error")) {
      if (auto message = text_member(*error, "message")) return *message;
    }
  } catch (const std::exception&) {
  }
  return body;
}

// Sends one GET and answers the parsed body of a 2xx reply; any other status fails with the
// Graph failure text naming `what`.
json::Value graph_get(const GraphRequestContext& context, const std::string& url,
                      const std::string& token, std::vector<inference::HttpHeader> extra,
                      std::string_view what) {
  inference::ExtraCaClient built = inference::build_extra_ca_http_client(
      context.user_agent, *context.extra_ca, *context.environment, *context.env);
  inference::HttpRequest request;
  request.url = url;
  request.headers.push_back({"Authorization", "Bearer " + token, true});
  for (auto& header : extra) request.headers.push_back(std::move(header));
  request.extra_ca_pem = built.extra_ca_pem;
  request.stop = context.stop;
  inference::HttpResponse response = built.client->get(request);
  const uint16_t status = response.status();
  std::string body;
  try {
    // Messages go on to callers and stored work items: none carries back the token.
    body = response.redact(response.read_to_end());
  } catch (const inference::HttpError& e) {
    if (e.kind() != inference::HttpErrorKind::TooLarge) throw;
    throw GraphMailError(
        fmt::format("Microsoft Graph {} failed: the answer is larger than {} bytes", what,
                    inference::kDefaultMaxReplyBytes));
  }
  if (status < 200 || status > 299) {
    throw GraphMailError(
        fmt::format("Microsoft Graph {} failed ({}): {}", what, status, failure_message(body)));
  }
  return json::parse(body);
}

}  // namespace

std::optional<GraphMessageSummary> read_graph_summary(const json::Value& message) {
  std::optional<std::string> id = text_member(message, "id");
  if (!id) return std::nullopt;
  GraphMessageSummary out;
  out.id = std::move(*id);
  out.subject = text_member(message, "subject").value_or("(no subject)");
  out.from = email_part(message.find("from"), "address");
  out.from_name = email_part(message.find("from"), "name");
  out.received_date_time = text_member(message, "receivedDateTime");
  out.body_preview = text_member(message, "bodyPreview");
  out.has_attachments = bool_member(message, "hasAttachments");
  out.is_read = bool_member(message, "isRead");
  return out;
}

std::optional<GraphMessage> read_graph_message(const json::Value& message) {
  std::optional<GraphMessageSummary> summary = read_graph_summary(message);
  if (!summary) return std::nullopt;
  GraphMessage out;
  out.id = std::move(summary->id);
  out.subject = std::move(summary->subject);
  out.from = std::move(summary->from);
  out.from_name = std::move(summary->from_name);
  out.received_date_time = std::move(summary->received_date_time);
  out.body_preview = std::move(summary->body_preview);
  out.has_attachments = summary->has_attachments;
  out.is_read = summary->is_read;
  if (const json::Value* body = message.find("body")) {
    out.body = text_member(*body, "content").value_or("");
  }
  if (const json::Value* to = message.find("toRecipients"); to != nullptr && to->is_array()) {
    for (const json::Value& recipient : *to->as_array()) {
      if (auto address = email_part(&recipient, "address")) {
        out.to_recipients.push_back(std::move(*address));
      }
    }
  }
  return out;
}

std::vector<GraphMessageSummary> list_graph_messages(const ListOptions& options,
                                                     const GraphRequestContext& context) {
  Query query{
      {"$select", std::string(kListSelect)},
      {"$top", std::to_string(options.limit ? std::min<uint32_t>(*options.limit, 200) : 50)}};
  const std::string_view search =
      options.search ? json::trim_unicode(*options.search) : std::string_view();
  const std::string_view since =
      options.since ? json::trim_unicode(*options.since) : std::string_view();
  if (!search.empty()) {
    std::string quoted = "\"";
    for (const char c : search) {
      if (c != '"') quoted.push_back(c);
    }
    quoted.push_back('"');
    query.emplace_back("$search", std::move(quoted));
  } else if (!since.empty()) {
    if (!chat::parse_rfc3339(since)) {
      throw GraphMailError(
          "graph.listMessages: `since` must be a date-time such as 2024-05-01T00:00:00Z");
    }
    query.emplace_back("$filter", "receivedDateTime ge " + std::string(since));
    query.emplace_back("$orderby", "receivedDateTime asc");
  } else {
    query.emplace_back("$orderby", "receivedDateTime desc");
  }
  const std::string url = mailbox_base(context, options.mailbox) + "/mailFolders/inbox/messages" +
                          inference::query_string(query);
  const json::Value listing = graph_get(context, url, options.access_token, {}, "message list");
  const json::Value* value = listing.find("value");
  if (value == nullptr || !value->is_array()) {
    throw GraphMailError("Microsoft Graph returned no value array");
  }
  std::vector<GraphMessageSummary> out;
  for (const json::Value& element : *value->as_array()) {
    if (auto summary = read_graph_summary(element)) out.push_back(std::move(*summary));
  }
  return out;
}

GraphMessage get_graph_message(const GetOptions& options, const GraphRequestContext& context) {
  // An empty id would make the address that of the whole message collection.
  if (options.message_id.empty()) throw GraphMailError("graph.getMessage: `messageId` is empty");
  const std::string url = mailbox_base(context, options.mailbox) + "/messages/" +
                          inference::encode_path_segment(options.message_id) +
                          inference::query_string({{"$select", std::string(kMessageSelect)}});
  const json::Value message =
      graph_get(context, url, options.access_token,
                {{"Prefer", "outlook.body-content-type=\"text\""}}, "message fetch");
  std::optional<GraphMessage> out = read_graph_message(message);
  if (!out) throw GraphMailError("Graph message had no id");
  return std::move(*out);
}

}  // namespace norva::graph_mail
