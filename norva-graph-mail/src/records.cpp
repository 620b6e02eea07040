#include "norva-graph-mail/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::graph_mail {

using json::field;
using json::record;

const json::RecordDesc& record_desc(const GetOptions*) {
  static const NoDestructor<json::RecordDesc> d(record<GetOptions>(
      "GetOptions", {field<&GetOptions::access_token>("accessToken", json::secret),
                     field<&GetOptions::mailbox>("mailbox", json::default_none),
                     field<&GetOptions::message_id>("messageId")}));
  return *d;
}

const json::RecordDesc& record_desc(const ListOptions*) {
  static const NoDestructor<json::RecordDesc> d(record<ListOptions>(
      "ListOptions", {field<&ListOptions::access_token>("accessToken", json::secret),
                      field<&ListOptions::mailbox>("mailbox", json::default_none),
                      field<&ListOptions::limit>("limit", json::default_none),
                      field<&ListOptions::search>("search", json::default_none),
                      field<&ListOptions::since>("since", json::default_none)}));
  return *d;
}

const json::RecordDesc& record_desc(const GraphMessageSummary*) {
  using S = GraphMessageSummary;
  static const NoDestructor<json::RecordDesc> d(record<S>(
      "GraphMessageSummary",
      {field<&S::id>("id"), field<&S::subject>("subject"), field<&S::from>("from", json::optional),
       field<&S::from_name>("fromName", json::optional),
       field<&S::received_date_time>("receivedDateTime", json::optional),
       field<&S::body_preview>("bodyPreview", json::optional),
       field<&S::has_attachments>("hasAttachments"), field<&S::is_read>("isRead")}));
  return *d;
}

const json::RecordDesc& record_desc(const GraphMessage*) {
  using M = GraphMessage;
  static const NoDestructor<json::RecordDesc> d(record<M>(
      "GraphMessage",
      {field<&M::id>("id"), field<&M::subject>("subject"), field<&M::from>("from", json::optional),
       field<&M::from_name>("fromName", json::optional),
       field<&M::received_date_time>("receivedDateTime", json::optional),
       field<&M::body_preview>("bodyPreview", json::optional),
       field<&M::has_attachments>("hasAttachments"), field<&M::is_read>("isRead"),
       field<&M::body>("body"), field<&M::to_recipients>("toRecipients")}));
  return *d;
}

}  // namespace norva::graph_mail
