#include "norva-graph-mail/src/family.hpp"

#include "norva-dispatch/src/message_failures.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-graph-mail/src/reader.hpp"
#include "norva-inference/src/extra_ca.hpp"
#include "norva-json/src/record.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::graph_mail {

namespace {

GraphRequestContext request_context(dispatch::Call& call) {
  GraphRequestContext context;
  context.environment = &platform::process_environment();
  context.env = &call.kit.env();
  context.extra_ca = &inference::process_extra_ca_bundle();
  context.user_agent = std::string(sdk::user_agent());
  return context;
}

std::string get_message(dispatch::Call& call) {
  return dispatch::as_message_failures([&] {
    const auto options = json::parse_params<GetOptions>(call.params);
    return dispatch::reply(get_graph_message(options, request_context(call)));
  });
}

std::string list_messages(dispatch::Call& call) {
  return dispatch::as_message_failures([&] {
    const auto options = json::parse_params<ListOptions>(call.params);
    return dispatch::reply(list_graph_messages(options, request_context(call)));
  });
}

constexpr dispatch::Method kJson[] = {
    {"graph.getMessage", get_message},
    {"graph.listMessages", list_messages},
};

}  // namespace

const dispatch::FamilyTable kGraphFamily{.name = "graph", .json = kJson};

}  // namespace norva::graph_mail
