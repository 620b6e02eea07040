// The Microsoft Graph mailbox reader: the newest messages of a mailbox's inbox, and one message
// with its text body and recipients. Every call carries its own access token; nothing is stored.
//
// The service root is NORVA_GRAPH_URL (every trailing "/" removed) when set, else the public
// Graph v1.0 root. The mailbox base is the root, then "/users/" and the encoded mailbox, or
// "/me" when the mailbox, trimmed, is empty. Mailboxes and message ids go into the path as one
// segment each (inference::encode_path_segment). Each call builds its own client with the
// process's extra root certificates and the given User-Agent; nothing is retried. An answer is
// read up to the client's 64 MiB ("Microsoft Graph {what} failed: the answer is larger than
// 67108864 bytes", {what} "message list" or "message fetch"), and every secret the request sent
// (the token) is taken out of it before anything of it goes on.
//
// Threads: any thread; each call blocks until its one request ends. Errors: GraphMailError with
// the texts below, or the HTTP client's own text for a client that cannot be built (the extra
// certificates' loading error among them), a transport failure or a body that does not read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-graph-mail/src/records.hpp"
#include "norva-inference/src/extra_ca.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::graph_mail {

class GraphMailError : public norva::Error {
 public:
  using norva::Error::Error;
  std::string_view domain() const noexcept override { return "graph"; }
  int kind_code() const noexcept override { return 0; }
};

using GraphRequestContext = inference::OutsideRequestContext;

inline constexpr std::string_view kGraphUrlVariable = "NORVA_GRAPH_URL";
inline constexpr std::string_view kPublicGraphRoot = "https://graph.microsoft.com/v1.0";

// GET {base}/mailFolders/inbox/messages with `$select`, `$top` (at most 200, 50 when absent),
// then `$search` (the trimmed search without double quotes, quoted), else `$filter`
// "receivedDateTime ge {since}" with `$orderby` "receivedDateTime asc", else `$orderby`
// "receivedDateTime desc". A `since` that, trimmed, is not an RFC 3339 date-time fails before any
// request with "graph.listMessages: `since` must be a date-time such as 2024-05-01T00:00:00Z".
// Elements without an id are dropped. Texts: "Microsoft Graph returned no value array" and
// "Microsoft Graph message list failed ({status}): {message}" (Graph's error message, else the
// whole body).
std::vector<GraphMessageSummary> list_graph_messages(const ListOptions& options,
                                                     const GraphRequestContext& context);

// GET {base}/messages/{id} with `$select` and Prefer: outlook.body-content-type="text"; an empty
// id is refused before any request. Texts: "graph.getMessage: `messageId` is empty", "Graph
// message had no id", "Microsoft Graph message fetch failed ({status}): {message}".
GraphMessage get_graph_message(const GetOptions& options, const GraphRequestContext& context);

// The readers of Graph's message objects (public for their tests): none for a summary without
// an "id" text.
std::optional<GraphMessageSummary> read_graph_summary(const json::Value& message);
std::optional<GraphMessage> read_graph_message(const json::Value& message);

}  // namespace norva::graph_mail
