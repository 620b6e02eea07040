/*
 * Reads one page of mail from a mailbox or from the Norva Inbox and puts each message through the
 * notice enqueue. The two sources remember progress differently: the mailbox keeps a received time
 * in the runtime state, while the inbox is told which ids were taken. Both store a notice before
 * they move past it, so a failure in between can bring a message back, and the dedup key then
 * makes it a duplicate. A tally gathers the outcomes for the job's summary, and with autoRun set
 * one queued item is run afterwards.
 */
#include "norva-intake/src/poll_inbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stop_token>
#include <utility>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/email/norva_inbox/connector.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-graph-mail/src/reader.hpp"
#include "norva-inference/src/extra_ca.hpp"
#include "norva-intake/src/enqueue.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"
#include "norva-work-queue/src/job_config.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::intake {

namespace {

using work_queue::refuse;

constexpr uint32_t kPageSize = 50;
constexpr std::string_view kNoSource =
    "no inbox to read: set up the Norva Inbox in Connected systems, or sign in to Microsoft 365";

// The outcome names are the map's keys, so they must match those that enqueue_notice returns. A
// name the summary does not ask for would count only in the total.
struct Tally {
  uint64_t read = 0;
  std::map<std::string, uint64_t> by_outcome;

  void add(const NoticeOutcome& outcome) {
    ++read;
    ++by_outcome[outcome.outcome];
  }
  std::string summary() const {
    // Looks an outcome up without inserting it, so one that never came counts as 0. Two enqueued
    // and one ignored give "read 3 notices: 2 queued, 0 duplicate, 1 ignored, 0 unroutable, 0
    // unreadable".
    auto count = [this](const char* outcome) {
      const auto it = by_outcome.find(outcome);
      return it == by_outcome.end() ? uint64_t{0} : it->second;
    };
    return fmt::format(
        "read {} notices: {} queued, {} duplicate, {} ignored, {} unroutable, {} "
        "unreadable",
        read, count("enqueued"), count("duplicate"), count("ignored"), count("unroutable"),
        count("unreadable"));
  }
};

// No configuration (blank or null) is the default one.
PollInboxConfig read_config(const runtime_state::Job& job) {
  const json::Value value = work_queue::job_config_value(job);
  if (value.is_null()) return {};
  return work_queue::read_job_config<PollInboxConfig>(value);
}

// The job id is part of the key, so two jobs that read mail keep separate marks.
std::string mail_since_key(std::string_view job_id) {
  return fmt::format("job:{}:mail-since", job_id);
}

// ---- the Norva Inbox ----

class InboxClient {
 public:
  InboxClient(connectors::ConnectorHost& host, std::string address, std::string key)
      : host_(&host), address_(std::move(address)), key_(std::move(key)) {}

  // The answer body of a 2xx reply; the run's refusal for any other outcome.
  std::string send(std::string method, std::string_view path, std::optional<std::string> body) {
    connectors::ConnectorHttpRequest request;
    request.method = std::move(method);
    request.url = address_ + std::string(path);
    request.headers.emplace_back("Accept", "application/json");
    // The content type is sent only with a body, and this test must come before the body is moved
    // into the request.
    if (body) request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Authorization", "Bearer " + key_);
    request.body = std::move(body);
    connectors::HttpReply reply;
    try {
      reply = host_->host_connector_http_client(request, {});
    } catch (const std::exception& e) {
      refuse(fmt::format("the inbox could not be reached: {}", norva::chain_text(e)));
    }
    // Tested ahead of the general range check, which would otherwise report it as a bare status
    // number.
    if (reply.status == 401) refuse("the inbox refused this key: check it, or mint a new one");
    if (reply.status < 200 || reply.status > 299)
      refuse(fmt::format("the inbox answered HTTP {}", reply.status));
    return std::move(reply.body);
  }

 private:
  // Borrowed, not owned: the host must outlive the client.
  connectors::ConnectorHost* host_;
  std::string address_;
  std::string key_;
};

// The body is the peer's bytes: every string read from it is checked for UTF-8, so a page that
// holds a bad one fails whole and none of its messages is taken (nor acknowledged).
template <class T>
T read_answer(const std::string& body) {
  try {
    return json::parse_params<T>(body);
  } catch (const std::exception& e) {
    refuse(fmt::format("the inbox answered something unreadable: {}", e.what()));
  }
}

// Takes one page in a strict order: fetch, enqueue every message, acknowledge, then record whether
// more are waiting. An exception while enqueuing leaves the whole page unacknowledged, even the
// messages already stored.
std::string poll_norva_inbox(sdk::NorvaKit& kit, connectors::ConnectorHost& host,
                             const std::string& job_id, std::string key, Tally& tally) {
  const platform::Environment& environment = host.host_environment();
  const connectors::InboxAddress address = connectors::inbox_url_setting(
      connectors::read_connector_setting(host, "norva_inbox_url", {}, environment, {}));
  // The address and the key are both checked before the client exists, so a bad setting is refused
  // without any request.
  if (address.error) refuse(*address.error);
  if (std::optional<std::string> refused = connectors::inbox_key_setting(key)) refuse(*refused);
  InboxClient client(host, address.url, std::move(key));
  const InboxPage page = read_answer<InboxPage>(
      client.send("GET", fmt::format("/v1/messages?limit={}", kPageSize), std::nullopt));
  std::string ids;
  json::Writer w(ids);
  w.begin_array();
  for (const InboxMessage& message : page.messages) {
    // The prefix keeps ids of this source apart from those of the mailbox, which could otherwise
    // give the same reference.
    tally.add(enqueue_notice(kit, message.subject, message.text,
                             fmt::format("norva-inbox:{}", message.id)));
    // Every message is listed whatever its outcome, so ignored and unreadable ones are
    // acknowledged too and do not fill the next page.
    w.string_value(message.id);
  }
  w.end_array();
  std::string summary = tally.summary();
  if (!page.messages.empty()) {
    // The ids are already a JSON array, so they go in unquoted: two messages give
    // {"ids":["a","b"]}. If this call fails the run is refused, but the items stay stored.
    const Acked acked =
        read_answer<Acked>(client.send("POST", "/v1/ack", fmt::format(R"({{"ids":{}}})", ids)));
    // This is the count the inbox answered, not the number of ids sent.
    summary += fmt::format("; acknowledged {}", acked.acked);
  } else {
    summary += "; acknowledged 0";
  }
  work_queue::set_job_continue(kit, job_id, page.more);
  if (page.more) summary += "; more messages are waiting";
  return summary;
}

// ---- the mailbox ----

std::string poll_mailbox(sdk::NorvaKit& kit, const std::string& job_id,
                         const work_queue::MailCredential& mail, Tally& tally) {
  graph_mail::GraphRequestContext context;
  context.environment = &platform::process_environment();
  context.env = &kit.env();
  context.extra_ca = &inference::process_extra_ca_bundle();
  context.user_agent = std::string(sdk::user_agent());
  runtime_state::RuntimeStateStore& store = kit.runtime_state();
  const std::string key = mail_since_key(job_id);
  // On a job's first run there is no stored mark, so the listing has no lower time bound.
  graph_mail::ListOptions list{.access_token = mail.access_token,
                               .mailbox = mail.mailbox,
                               .limit = kPageSize,
                               .search = std::nullopt,
                               .since = store.get_runtime_state_value(key)};
  std::vector<graph_mail::GraphMessageSummary> summaries;
  try {
    summaries = graph_mail::list_graph_messages(list, context);
  } catch (const std::exception& e) {
    refuse(norva::chain_text(e));
  }
  // The listing gives only summaries, so each message is fetched for its body. A failed fetch ends
  // the run, and the messages before it stay stored with the mark moved up to them.
  for (const graph_mail::GraphMessageSummary& summary : summaries) {
    graph_mail::GraphMessage message;
    try {
      message =
          graph_mail::get_graph_message({mail.access_token, mail.mailbox, summary.id}, context);
    } catch (const std::exception& e) {
      refuse(norva::chain_text(e));
    }
    tally.add(
        enqueue_notice(kit, message.subject, message.body, fmt::format("graph:{}", message.id)));
    // The fetched message's own time is preferred, with the listing's as the fallback. With
    // neither, the mark stays where it was.
    const std::optional<std::string>& received =
        message.received_date_time ? message.received_date_time : summary.received_date_time;
    if (received) {
      // Written after the enqueue, so the mark never covers a message that was not handled. It is
      // overwritten without a comparison, so it ends at the time of the last listed message that
      // has one.
      store.upsert_runtime_state_value(key, *received,
                                       platform::format_utc_millis(kit.env().now()));
    }
  }
  // A full page is taken as a sign of more: 50 messages set the flag and 49 clear it. Exactly 50
  // waiting messages therefore cause one further poll.
  const bool more = summaries.size() >= kPageSize;
  work_queue::set_job_continue(kit, job_id, more);
  std::string out = tally.summary();
  if (more) out += "; more messages are waiting";
  return out;
}

// ---- autoRun ----

std::string run_one_queued_item(sdk::NorvaKit& kit) {
  // The prefix covers all review items, including those stored by earlier polls and those under
  // the unreadable keys. The filter below leaves only the e-mail requests still queued.
  std::vector<runtime_state::WorkItem> candidates =
      work_queue::find_work_item_by_dedup_pattern(kit, "review:");
  std::erase_if(candidates, [](const runtime_state::WorkItem& item) {
    return item.status != "queued" || item.source != "email" || item.kind != "review_request";
  });
  if (candidates.empty()) return "";
  // The oldest item goes first. The times are compared as text, which relies on one fixed UTC
  // format, and equal times keep the order of the lookup.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first_seen_at < b.first_seen_at; });
  const work_queue::WorkItemRun run = work_queue::run_work_item(kit, candidates.front().id);
  // Nothing is added to the summary when the item was not run.
  if (!run.ran) return "";
  if (run.item.status == "done") return "; ran 1 work item";
  return "; ran 1 work item, which did not finish (see Monitor)";
}

}  // namespace

const json::RecordDesc& record_desc(const PollInboxConfig*) {
  // The setting is optional: a configuration without "autoRun" keeps the default of the struct.
  static const norva::NoDestructor<json::RecordDesc> d(json::record<PollInboxConfig>(
      "PollInboxConfig", {json::field<&PollInboxConfig::auto_run>("autoRun", json::defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const InboxMessage*) {
  // Only the id is required. A message without subject and text reads as empty, names no
  // application and is ignored, yet is still acknowledged.
  static const norva::NoDestructor<json::RecordDesc> d(json::record<InboxMessage>(
      "InboxMessage", {
                          json::field<&InboxMessage::id>("id"),
                          json::field<&InboxMessage::subject>("subject", json::defaulted),
                          json::field<&InboxMessage::text>("text", json::defaulted),
                      }));
  return *d;
}

const json::RecordDesc& record_desc(const InboxPage*) {
  // The list of messages is required, so an answer without it is refused rather than taken for an
  // empty inbox. A missing "more" takes its default.
  static const norva::NoDestructor<json::RecordDesc> d(json::record<InboxPage>(
      "InboxPage", {
                       json::field<&InboxPage::messages>("messages"),
                       json::field<&InboxPage::more>("more", json::defaulted),
                   }));
  return *d;
}

const json::RecordDesc& record_desc(const Acked*) {
  static const norva::NoDestructor<json::RecordDesc> d(json::record<Acked>(
      "Acked", {json::field<&Acked::acked>("acked", json::required, &json::kind_usize())}));
  return *d;
}

work_queue::JobRunOutcome poll_inbox_with_host(sdk::NorvaKit& kit, const runtime_state::Job& job,
                                               const work_queue::JobCredentials& credentials,
                                               connectors::ConnectorHost& host) {
  // Read before any mail, so a configuration that cannot be read stops the run with nothing taken.
  const PollInboxConfig config = read_config(job);
  Tally tally;
  std::string summary;
  // A mail credential wins over the inbox: when one is given, the inbox key is not even read.
  if (credentials.mail) {
    summary = poll_mailbox(kit, job.id, *credentials.mail, tally);
  } else {
    std::optional<std::string> key = connectors::read_connector_setting(
        host, "norva_inbox_key", {}, host.host_environment(), {});
    // Having no source at all is a skip, not a failure. This return also passes over autoRun, so
    // items already queued are not run.
    if (!key) return {"skipped", std::string(kNoSource)};
    summary = poll_norva_inbox(kit, host, job.id, std::move(*key), tally);
  }
  // Reached only after the poll has succeeded, since a refusal leaves by exception.
  if (config.auto_run) summary += run_one_queued_item(kit);
  return {"done", summary};
}

work_queue::JobRunOutcome run_poll_inbox_job(sdk::NorvaKit& kit, const runtime_state::Job& job,
                                             const work_queue::JobCredentials& credentials) {
  // The host borrows the kit through a pointer without an owner. It is held in a local so that the
  // connector service taken from it stays valid for the whole poll.
  const std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(
      std::shared_ptr<sdk::NorvaKit>(std::shared_ptr<sdk::NorvaKit>(), &kit), nullptr, nullptr);
  return poll_inbox_with_host(kit, job, credentials, host->service<connectors::ConnectorHost>());
}

}  // namespace norva::intake
