// The "poll-inbox" job: queue notices read from the run's Microsoft 365 mailbox, or else from
// the Norva Inbox service, each put on the work queue through enqueue_notice.
//
// The Norva Inbox: GET "{address}/v1/messages?limit=50" with the key as a Bearer header, each
// message enqueued with the reference "norva-inbox:{id}", then POST "{address}/v1/ack" with
// {"ids": [...]} of the messages handled; `more` sets the job's continue flag. The mailbox: up
// to 50 messages received since the runtime-state key "job:{id}:mail-since", each read whole and
// enqueued with the reference "graph:{id}"; the key moves to a message's receivedDateTime once
// it was enqueued; a full page sets the continue flag. With `autoRun` one queued e-mail review
// item runs to its end per check.
//
// The summary: "read {} notices: {} queued, {} duplicate, {} ignored, {} unroutable, {}
// unreadable", then "; acknowledged {}" for the inbox, "; more messages are waiting", and the
// item run. Keys and tokens never reach a summary, an error text or a log.
//
// Errors: a failed run throws the kit's WorkflowRun error with its text ("invalid job config:
// {}", "the inbox answered something unreadable: {}", "the inbox refused this key: check it, or
// mint a new one", "the inbox answered HTTP {}", "the inbox could not be reached: {}", the
// address and key refusals, the mailbox reader's texts). Threads: a worker thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-work-queue/src/kinds.hpp"

namespace norva::connectors {
class ConnectorHost;
}

namespace norva::intake {

struct PollInboxConfig {
  bool auto_run = false;
};
const json::RecordDesc& record_desc(const PollInboxConfig*);

struct InboxMessage {
  std::string id;
  std::string subject;
  std::string text;
};
const json::RecordDesc& record_desc(const InboxMessage*);

struct InboxPage {
  std::vector<InboxMessage> messages;
  bool more = false;
};
const json::RecordDesc& record_desc(const InboxPage*);

struct Acked {
  uint64_t acked = 0;
};
const json::RecordDesc& record_desc(const Acked*);

// The run with the Connected Systems and HTTP of `host` (the kit's connector host in the job).
work_queue::JobRunOutcome poll_inbox_with_host(sdk::NorvaKit& kit, const runtime_state::Job& job,
                                               const work_queue::JobCredentials& credentials,
                                               connectors::ConnectorHost& host);
work_queue::JobRunOutcome run_poll_inbox_job(sdk::NorvaKit& kit, const runtime_state::Job& job,
                                             const work_queue::JobCredentials& credentials);

}  // namespace norva::intake
