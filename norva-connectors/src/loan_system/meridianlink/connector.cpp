// The "meridianlink" connector: LoansPQ's search, loans, comments and documents. Every
// operation reads the credentials first, builds its request text, posts it once
// (fetch_documents: with the transport retry) and reads the answer; an ERROR element in an
// answer fails the call with its message, except for get_loan_raw, which gives the answer
// unread as {"xml": ...}. test_connection searches for loan number 0 and answers {"baseUrl"
// (as read), "loans" (rows found), "ok": true}. Nothing is kept between calls.
#include <fmt/format.h>

#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-connectors/src/loan_system/meridianlink/client.hpp"
#include "norva-connectors/src/loan_system/meridianlink/requests.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

// The order of the rows is part of the contract: run() chooses the function by position, and its
// cases follow this list from 0 (search_loans) to 6 (attach_document). A row moved or inserted
// here needs the same change in that switch.
constexpr OperationRow kOperations[] = {
    {"search_loans", E::Read},     {"get_loan", E::Read},        {"get_loan_raw", E::Read},
    {"fetch_documents", E::Read},  {"test_connection", E::Read}, {"add_comment", E::Write},
    {"attach_document", E::Write},
};

constexpr ConnectorShape kShape{
    .id = "meridianlink", .operations = kOperations, .unsupported = kUnsupportedColon};

constexpr std::string_view kSearchPath = "/Services/SearchLoans/SearchLoans.aspx";
constexpr std::string_view kGetLoansPath = "/Services/GetLoans/GetLoans.aspx";
constexpr std::string_view kGetAppDocsPath = "/services/docs/GetAppDocs/GetAppDocs.aspx";
constexpr std::string_view kUploadPath = "/Services/UploadLoanFragment/UploadLoanFragment.aspx";
constexpr std::string_view kSubmitDocPath = "/Services/Docs/SubmitDoc/SubmitDoc.aspx";

// The braces take the operation's name, so for get_loan the message starts with
// "connect(get_loan): provide a loan_id". loan_request fills them in.
constexpr std::string_view kNeedsLoan =
    "connect({}): provide a loan_id (preferred, from search_loans) or a loan_number.";

// Gives an array with one object per row found, in the order of the answer, and an empty array
// when there are no rows. test_connection relies on the result being an array.
json::Value search_loans(ConnectorHost& host, const json::Value& args,
                         const std::stop_token& stop) {
  const MeridianCredentials credentials = meridianlink_credentials(host, stop);
  const std::optional<std::string> request =
      meridianlink_search_criteria(args, credentials.user, credentials.password);
  // No request text means that the arguments held no usable criterion. The throw comes before the
  // post, so an unfiltered search is not sent.
  if (!request) {
    throw MessageError(
        "connect(search_loans): provide at least one search criterion (e.g. "
        "borrower_last_name, member_number, loan_number, loan_type).");
  }
  const std::string answer = meridianlink_post(host, kSearchPath, *request, stop);
  json::Value::Array rows;
  for (const LoanSearchRow& row : meridianlink_search_rows(answer)) {
    rows.push_back(loan_search_row_json(row));
  }
  return json::Value(std::move(rows));
}

// Shared by get_loan and get_loan_raw, which send the same request to the same path and differ
// only in how they treat the answer. `operation` is used for the error message alone and does not
// change the request.
std::string loan_request(ConnectorHost& host, std::string_view operation, const json::Value& args,
                         const std::stop_token& stop) {
  const MeridianCredentials credentials = meridianlink_credentials(host, stop);
  std::optional<std::string> request =
      meridianlink_loan_request(args, credentials.user, credentials.password);
  if (!request) throw MessageError(fmt::format(fmt::runtime(kNeedsLoan), operation));
  // Dereferencing the optional gives an lvalue, so without the move the request text would be
  // copied on return.
  return std::move(*request);
}

// A loan that is not in the answer is no error here: the caller gets JSON null, and exceptions are
// left for bad arguments and failed calls.
json::Value get_loan(ConnectorHost& host, const json::Value& args, const std::stop_token& stop) {
  // loan_request runs while the arguments of the post are being evaluated, so a missing loan id or
  // number throws before anything is sent.
  const std::string answer =
      meridianlink_post(host, kGetLoansPath, loan_request(host, "get_loan", args, stop), stop);
  const std::optional<MeridianLoan> loan = meridianlink_get_loan(answer);
  return loan ? meridianlink_loan_json(*loan) : json::Value(nullptr);
}

json::Value get_loan_raw(ConnectorHost& host, const json::Value& args,
                         const std::stop_token& stop) {
  // Not const, unlike the answers in the other operations, so that the whole text can be moved
  // into the result below.
  std::string answer =
      meridianlink_post(host, kGetLoansPath, loan_request(host, "get_loan_raw", args, stop), stop);
  json::Value::Object result;
  result.insert_or_assign("xml", json::Value(std::move(answer)));
  return json::Value(std::move(result));
}

json::Value fetch_documents(ConnectorHost& host, const json::Value& args,
                            const std::stop_token& stop) {
  const MeridianCredentials credentials = meridianlink_credentials(host, stop);
  // The checks run in the listed order and the first refusal becomes the error, so only one
  // problem is reported at a time. They come before the request is built, which keeps their
  // specific messages ahead of the general one below. The three must have the same function type,
  // or the braced list would not compile.
  for (const auto check : {parse_app_type, parse_doc_statuses, check_doc_verification_status}) {
    if (std::optional<std::string> refusal = check(args)) throw MessageError(*refusal);
  }
  const std::optional<std::string> request =
      build_get_app_docs_request(args, credentials.user, credentials.password);
  if (!request) {
    throw MessageError(
        "connect(fetch_documents): provide `app_num` (the application number) and `app_type` "
        "(one of BL, CC, HE, ML, PL, VL, XA).");
  }
  const std::string answer = meridianlink_post(host, kGetAppDocsPath, *request, stop, true);
  json::Value::Array documents;
  for (const LoanDocument& document : meridianlink_fetch_documents(answer)) {
    documents.push_back(loan_document_json(document));
  }
  return json::Value(std::move(documents));
}

// Goes through search_loans itself, so credentials, transport and the reading of rows are all
// exercised. "ok" is written as a constant: a failure leaves by exception before the result is
// built, and so "ok": false is not an answer callers need to handle.
json::Value test_connection(ConnectorHost& host, const std::stop_token& stop) {
  json::Value::Object args;
  // The search refuses to run without a criterion, and this argument supplies one. Finding no rows
  // still counts as success, with "loans" as 0.
  args.insert_or_assign("loan_number", json::Value("0"));
  const json::Value rows = search_loans(host, json::Value(std::move(args)), stop);
  json::Value::Object result;
  result.insert_or_assign("ok", json::Value(true));
  result.insert_or_assign("baseUrl", json::Value(meridianlink_base_url(host, stop)));
  // as_array() can be dereferenced without a check because search_loans returns nothing but
  // arrays. The cast gives the JSON number one fixed integer type, whatever size_t is on the
  // platform.
  result.insert_or_assign("loans",
                          json::Value(static_cast<unsigned long long>(rows.as_array()->size())));
  return json::Value(std::move(result));
}

json::Value add_comment(ConnectorHost& host, const json::Value& args, const std::stop_token& stop) {
  const MeridianCredentials credentials = meridianlink_credentials(host, stop);
  const std::optional<std::string> request =
      meridianlink_add_comment(args, credentials.user, credentials.password);
  if (!request) {
    throw MessageError("connect(add_comment): provide `loan_number` and a non-empty `comment`.");
  }
  return meridianlink_update_result(meridianlink_post(host, kUploadPath, *request, stop));
}

// The one operation that needs the context, since the artifact is looked up in the current run.
// The artifact is loaded before the request is built, so a missing loan target is reported only
// after the artifact has been found.
json::Value attach_document(ConnectorHost& host, const ConnectorContext& context,
                            const json::Value& args, const std::stop_token& stop) {
  const MeridianCredentials credentials = meridianlink_credentials(host, stop);
  const std::optional<std::string> artifact_id = meridianlink_text_arg(args, "artifact");
  if (!artifact_id) {
    throw MessageError(
        "connect(attach_document): provide `artifact` (an id from render_xlsx/emit/persist).");
  }
  std::optional<ConnectorArtifact> artifact = run_artifact(host, context, *artifact_id, stop);
  if (!artifact) {
    throw MessageError(fmt::format("connect(attach_document): artifact `{}` not found in this run.",
                                   *artifact_id));
  }
  // The bytes and the media type are moved out, so `artifact` must not be read after this point.
  // The request builder takes `document` instead.
  const MeridianArtifact document{std::move(artifact->bytes), std::move(artifact->media_type),
                                  std::nullopt};
  const std::optional<std::string> request =
      meridianlink_attach_document(args, credentials.user, credentials.password, document);
  if (!request) {
    throw MessageError(
        "connect(attach_document): provide `loan_id` (or `loan_number` + `app_type`) to target "
        "the loan.");
  }
  return meridianlink_update_result(meridianlink_post(host, kSubmitDocPath, *request, stop));
}

// Holds no data of its own beyond what the shape gives its base, which lets one shared instance
// serve all calls.
class MeridianLinkConnector final : public TableConnector {
 public:
  MeridianLinkConnector() : TableConnector(kShape) {}

 private:
  // The row itself is left unnamed because `position` already identifies it. test_connection is
  // called without `args`, so whatever the caller passes to it is ignored.
  json::Value run(ConnectorHost& host, const ConnectorContext& context, const OperationRow&,
                  size_t position, json::Value args, std::stop_token stop) const override {
    switch (position) {
      case 0: return search_loans(host, args, stop);
      case 1: return get_loan(host, args, stop);
      case 2: return get_loan_raw(host, args, stop);
      case 3: return fetch_documents(host, args, stop);
      case 4: return test_connection(host, stop);
      case 5: return add_comment(host, args, stop);
      // Position 6, the last row of kOperations. As the default it gives the function a return on
      // every path, but it would also catch a new eighth row, so such a row needs its own case
      // above.
      default: return attach_document(host, context, args, stop);
    }
  }
};

}  // namespace

// The instance is built on the first call, which the language guarantees to happen once even with
// several threads, and later calls return the same object.
const Connector& meridianlink_connector() {
  static const NoDestructor<MeridianLinkConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
