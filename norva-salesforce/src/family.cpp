/*
 * Connects the two Salesforce document calls to the dispatcher. Each handler parses the call's
 * parameters, builds a request context from the process and the call's kit, runs the read and
 * serializes the result as the reply.
 */
#include "norva-salesforce/src/family.hpp"

#include "norva-dispatch/src/message_failures.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-inference/src/extra_ca.hpp"
#include "norva-json/src/record.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-salesforce/src/documents.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::salesforce {

namespace {

// The context holds pointers, one of them into the call's kit, so it must not outlive the call.
SalesforceContext request_context(dispatch::Call& call) {
  SalesforceContext context;
  context.environment = &platform::process_environment();
  context.env = &call.kit.env();
  context.extra_ca = &inference::process_extra_ca_bundle();
  context.user_agent = std::string(sdk::user_agent());
  return context;
}

std::string list(dispatch::Call& call) {
  return dispatch::as_message_failures([&] {
    // Parsing happens inside the wrapper so that bad parameters are reported the same way as a
    // failed request.
    const auto options = json::parse_params<ListOptions>(call.params);
    return dispatch::reply(list_documents(options, request_context(call)));
  });
}

std::string retrieve(dispatch::Call& call) {
  return dispatch::as_message_failures([&] {
    const auto options = json::parse_params<RetrieveOptions>(call.params);
    return dispatch::reply(retrieve_document(options, request_context(call)));
  });
}

constexpr dispatch::Method kJson[] = {
    {"salesforce.listDocuments", list},
    {"salesforce.retrieveDocument", retrieve},
};

}  // namespace

const dispatch::FamilyTable kSalesforceFamily{.name = "salesforce", .json = kJson};

}  // namespace norva::salesforce
