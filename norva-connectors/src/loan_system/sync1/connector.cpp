// The "sync1" connector: its 23 operations, their effects and its checks: the reads (the
// application, its decision, files and requirements, products, branches, dealers, codes,
// applicants, the application search, funding requirements, custom fields, cross-sells, ping,
// the connection test and read-only GraphQL), the file download into the run's notebook, the
// document upload, comments and the application's creation, decision and update. Every
// argument check runs before anything is sent.
#include <fmt/format.h>

#include <stdexcept>

#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-connectors/src/loan_system/sync1/changes.hpp"
#include "norva-connectors/src/loan_system/sync1/client.hpp"
#include "norva-connectors/src/loan_system/sync1/files.hpp"
#include "norva-connectors/src/loan_system/sync1/graphql.hpp"
#include "norva-connectors/src/loan_system/sync1/search.hpp"
#include "norva-connectors/src/support/http/encoding.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

// The order of these rows is the numbering of the switch in run_operation: row 0 is case 0 and row
// 22 is case 22. Inserting, removing or moving a row without renumbering the cases makes a name
// run another operation under the wrong effect, so a new row is best added at the end with the
// next case number.
constexpr OperationRow kOperations[] = {
    {"get_application", E::Read},
    {"get_loan_products", E::Read},
    {"get_loan_product", E::Read},
    {"get_branches", E::Read},
    {"get_dealers", E::Read},
    {"get_codes", E::Read},
    {"get_latest_decision", E::Read},
    {"search_applicants", E::Read},
    {"search_applications", E::Read},
    {"get_funding_requirements", E::Read},
    {"get_custom_fields", E::Read},
    {"get_crosssells", E::Read},
    {"ping", E::Read},
    {"test_connection", E::Read},
    {"graphql", E::Read},
    {"get_application_files", E::Read},
    {"get_application_requirements", E::Read},
    {"download_file", E::Write},
    {"attach_document", E::Write},
    {"add_comment", E::Write},
    {"create_application", E::Mutate},
    {"submit_decision", E::Mutate},
    {"update_application", E::Mutate},
};

constexpr ConnectorShape kShape{
    .id = "sync1", .operations = kOperations, .unsupported = kUnsupportedColon};

// Case 15 hands back what sync1_graphql returns without reshaping it, so this selection fixes
// which file fields the caller gets. The `id` of each file is the value that download_file asks
// for as `file_id`.
constexpr std::string_view kFilesDocument =
    "query($id: ID!) { applications { application(id: $id) { applicationFiles { id blobName "
    "fileName fileSize name source uploadDate viewed uploadTypeId uploadType { id name "
    "internalValue codeTypeId } } } } }";
// Case 16 walks through "applications" and then "application" by name. Renaming or nesting those
// two levels differently here would make it return null, while the fields inside them can change
// freely.
constexpr std::string_view kRequirementsDocument =
    "query($id: ID!) { applications { application(id: $id) { fundingRequirementsComplete "
    "fundingRequirements { id name required deleted includeOnDecision forceRequired "
    "receivedUserId receivedTimestampUtc freeFormatted sortOrder source fundingRequirementId "
    "showOnConsumerWeb requirementVerificationSummary requirementVerificationStatus "
    "verificationManualStatus documents { id blobName fileName fileSize source uploadDate "
    "uploadTypeId uploadType { id name internalValue codeTypeId } } } } } }";

// The text that comes back holds ASCII digits only, so callers join it to a path without encoding
// it. A missing or non-numeric id throws the caller's own message, which names the operation,
// before any request.
std::string required_id(const json::Value& args, std::string_view key, std::string_view message) {
  std::optional<std::string> id = numeric_id_arg(args, key);
  if (!id) throw MessageError(std::string(message));
  return std::move(*id);
}

// GET of one application resource: its JSON, or null when Sync1 knows no such thing.
json::Value get_or_null(ConnectorHost& host, std::string_view label, const std::string& path,
                        const json::Value& args, const std::stop_token& stop) {
  const HttpReply reply = sync1_get(host, path, read_sync1_lender_code(host, args, stop), stop);
  // Must come before the range check below, which would turn a 404 into an error. Operations that
  // use sync1_get_json have no such case, so an unknown product id throws where an unknown
  // application id gives null.
  if (reply.status == 404) return json::Value(nullptr);
  if (reply.status < 200 || reply.status > 299) throw sync1_error_text(label, reply);
  return sync1_read_json(reply, fmt::format("Sync1 {}", label));
}

// The id travels as a JSON string, which GraphQL's ID type accepts, so 42 becomes {"id": "42"} and
// a long id keeps its digits exactly.
json::Value id_variables(const std::string& id) {
  json::Value::Object variables;
  variables.insert_or_assign("id", json::Value(id));
  return json::Value(std::move(variables));
}

// Goes through send_with_retries directly instead of sync1_send, so it needs a base URL but no
// credentials, sign-in or lender code. The status is reported and not judged: a 503 answer comes
// back as a normal result with status 503.
json::Value ping(ConnectorHost& host, const std::stop_token& stop) {
  const std::string base_url = read_sync1_base_url(host, stop);
  const HttpReply reply = send_with_retries(
      host,
      [&] {
        ConnectorHttpRequest request;
        request.method = "GET";
        request.url = base_url + "/";
        request.headers.emplace_back("user-agent", std::string(sdk::user_agent()));
        return request;
      },
      nullptr, sync1_retrying_send(kSync1RetryWaits), stop);
  json::Value::Object result;
  result.insert_or_assign("status", json::Value(static_cast<unsigned>(reply.status)));
  // The root page may hold any bytes, while a JSON string must be valid text, hence the lossy
  // decoding before the trim.
  result.insert_or_assign("body", json::Value(json::trim_unicode(json::utf8_lossy(reply.body))));
  return json::Value(std::move(result));
}

json::Value run_operation(ConnectorHost& host, const ConnectorContext& context, size_t position,
                          const json::Value& args, const std::stop_token& stop) {
  // Each case finishes its own argument checks before its first request, so a bad argument leaves
  // nothing done at Sync1.
  switch (position) {
    case 0: {
      const std::string id = required_id(
          args, "application_id", "connect(get_application): provide a numeric `application_id`.");
      return get_or_null(host, "get_application", "/api/applications/" + id, args, stop);
    }
    case 1: return sync1_get_json(host, "/api/loanProducts", "/api/loanProducts", args, stop);
    case 2: {
      const std::string path =
          "/api/loanProducts/" +
          required_id(args, "id", "connect(get_loan_product): provide a numeric `id`.");
      return sync1_get_json(host, path, path, args, stop);
    }
    case 3: return sync1_get_json(host, "/api/branches", "/api/branches", args, stop);
    case 4: return sync1_get_json(host, "/api/dealers", "/api/dealers", args, stop);
    case 5: {
      // A missing, blank or non-string `type` is no error: it selects the full list. The text is
      // the caller's, so it is encoded before it joins the query string.
      const std::optional<std::string> type = json_str_arg(args, "type");
      const std::string path =
          type ? "/api/codes?codeType=" + encode_path_segment(*type) : "/api/codes/all";
      return sync1_get_json(host, path, path, args, stop);
    }
    case 6: {
      const std::string id =
          required_id(args, "application_id",
                      "connect(get_latest_decision): provide a numeric `application_id`.");
      // Null here says only that Sync1 answered 404, not whether the application or its decision
      // is what is missing.
      return get_or_null(host, "get_latest_decision",
                         "/api/applications/" + id + "/decisions/latest", args, stop);
    }
    case 7: {
      // The remaining arguments are the search body as they stand. `lender_code` belongs in a
      // header, so it is erased from a copy; the original `args` must keep it for
      // read_sync1_lender_code below.
      json::Value body = args;
      if (json::Value::Object* object = body.as_object()) object->erase("lender_code");
      return sync1_post_query(host, "/api/applicants/search", body,
                              read_sync1_lender_code(host, args, stop), stop);
    }
    case 8:
      // Both the search body and the lender code are worked out before the call starts, so a
      // failure in either one sends nothing.
      return sync1_post_query(host, "/api/applications/search", sync1_search(args),
                              read_sync1_lender_code(host, args, stop), stop);
    case 9:
      return sync1_get_json(host, "/api/fundingRequirements", "/api/fundingRequirements", args,
                            stop);
    case 10: return sync1_get_json(host, "/api/customFields", "/api/customFields", args, stop);
    case 11: {
      const std::string id = required_id(
          args, "application_id", "connect(get_crosssells): provide a numeric `application_id`.");
      const std::optional<std::string> type = json_str_arg(args, "type");
      std::string path = "/api/applications/" + id + "/crosssells";
      // For application 42 and type "A" the path becomes
      // "/api/applications/42/crosssells?crossSellType=A"; without a type the query part is left
      // off.
      if (type) path += "?crossSellType=" + encode_path_segment(*type);
      return sync1_get_json(host, path, path, args, stop);
    }
    case 12: return ping(host, stop);
    case 13: {
      // A real authorised read proves the base URL, the credentials and the lender code together.
      // Any failure throws from here, so `ok` is never returned as false.
      const json::Value branches =
          sync1_get_json(host, "/api/branches", "/api/branches", args, stop);
      json::Value::Object result;
      result.insert_or_assign("ok", json::Value(true));
      result.insert_or_assign("baseUrl", json::Value(read_sync1_base_url(host, stop)));
      // An answer that is JSON but not an array counts as 0 branches and still reports `ok`.
      result.insert_or_assign("branches",
                              json::Value(static_cast<unsigned long long>(
                                  branches.is_array() ? branches.as_array()->size() : 0)));
      return json::Value(std::move(result));
    }
    case 14: {
      const std::optional<std::string> query = json_str_arg(args, "query");
      if (!query) throw MessageError("connect(graphql): provide a `query` string.");
      // The table declares this operation a Read, and that holds only while documents with a
      // change operation are turned away here, ahead of the request.
      if (graphql_has_change_operation(*query)) {
        throw MessageError(
            "connect(graphql): only query documents are allowed \u2014 Sync1's GraphQL is "
            "read-only and the `graphql` op is classified Effect::Read.");
      }
      // Only a missing member becomes an empty object; an explicit null is passed on as null.
      const json::Value* variables = args.is_object() ? args.find("variables") : nullptr;
      return sync1_graphql(host, *query, variables ? *variables : json::Value::object(),
                           read_sync1_lender_code(host, args, stop), stop);
    }
    case 15: {
      const std::string id = required_id(
          args, "application_id", "connect(get_application_files): provide an `application_id`.");
      return sync1_graphql(host, kFilesDocument, id_variables(id),
                           read_sync1_lender_code(host, args, stop), stop);
    }
    case 16: {
      const std::string id =
          required_id(args, "application_id",
                      "connect(get_application_requirements): provide an `application_id`.");
      const json::Value data = sync1_graphql(host, kRequirementsDocument, id_variables(id),
                                             read_sync1_lender_code(host, args, stop), stop);
      // Each level is checked before the next is looked up, so an absent or non-object level ends
      // in null instead of a failed access. The pointers reach into `data`, which must stay alive
      // until the return has copied the value.
      const json::Value* applications = data.is_object() ? data.find("applications") : nullptr;
      const json::Value* application =
          applications && applications->is_object() ? applications->find("application") : nullptr;
      return application ? *application : json::Value(nullptr);
    }
    case 17: return sync1_download_file(host, context, args, stop);
    case 18: return sync1_attach_document(host, context, args, stop);
    case 19: return sync1_comment_operation(host, args, stop);
    case 20: return sync1_create_application(host, args, stop);
    case 21: return sync1_submit_decision(host, args, stop);
    case 22: return sync1_update_application(host, args, stop);
    // Reached only when the table has a row without a case, which is a programming mistake, hence
    // logic_error and not a MessageError for the caller.
    default: throw std::logic_error("sync1: an operation outside its table");
  }
}

class Sync1Connector final : public TableConnector {
 public:
  Sync1Connector() : TableConnector(kShape) {}

 private:
  // The row itself is ignored, since `position` alone picks the work. `args` and `stop` are held
  // by value here and lent by reference to the blocking call below.
  json::Value run(ConnectorHost& host, const ConnectorContext& context, const OperationRow&,
                  size_t position, json::Value args, std::stop_token stop) const override {
    return run_operation(host, context, position, args, stop);
  }
};

}  // namespace

const Connector& sync1_connector() {
  // Built on the first call, which the language makes thread-safe, and never destroyed, so the
  // returned reference stays valid even while the process shuts down.
  static const NoDestructor<Sync1Connector> connector;
  return *connector;
}

}  // namespace norva::connectors
