/*
 * Brings a loan's documents into a notebook and wraps that same intake as a kind of work item. The
 * intake does its checks and remote reads first and creates the notebook only after every document
 * has decoded, so a refusal up to that point leaves no new notebook. A queued item is turned back
 * into a loan request from its payload, its stored keys and the current routing rules. The
 * dedup-key prefix ties the items of one loan together, which is how a later notice finds the
 * notebook of an earlier one.
 */
#include "norva-intake/src/meridianlink.hpp"

#include <fmt/format.h>

#include <set>
#include <stop_token>
#include <utility>

#include "norva-catalog/src/catalog.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/src/loan_system/meridianlink/client.hpp"
#include "norva-connectors/src/loan_system/meridianlink/requests.hpp"
#include "norva-connectors/src/loan_system/sync1/files.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-error/src/error.hpp"
#include "norva-import-zones/src/routing.hpp"
#include "norva-intake/src/notice.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-work-queue/src/keeper.hpp"
#include "norva-work-queue/src/kinds.hpp"
#include "norva-work-queue/src/records.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::intake {

namespace {

using import_zones::LoanIntakeOutcome;
using work_queue::refuse;

constexpr std::string_view kGetAppDocsPath = "/services/docs/GetAppDocs/GetAppDocs.aspx";

// Changes only a to z, so the result does not depend on the locale and other bytes pass through as
// they are.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The loan system's connector host, under a fresh host context of the kit.
class LoanSystem {
 public:
  // The shared pointer has no owner behind it: it points at the caller's kit without keeping it
  // alive or deleting it. The kit must therefore outlive this object.
  explicit LoanSystem(sdk::NorvaKit& kit)
      : host_(chat_host::make_kit_host(
            std::shared_ptr<sdk::NorvaKit>(std::shared_ptr<sdk::NorvaKit>(), &kit), nullptr,
            nullptr)) {}
  connectors::ConnectorHost& connectors() { return host_->service<connectors::ConnectorHost>(); }

 private:
  std::shared_ptr<chat::ChatHost> host_;
};

// The loan number is given under two names because one argument object serves both the get_loan
// call and the GetAppDocs request.
json::Value loan_args(const LoanIntakeRequest& request) {
  json::Value::Object args;
  args.insert_or_assign("loan_number", json::Value(request.loan_number));
  args.insert_or_assign("app_num", json::Value(request.loan_number));
  args.insert_or_assign("app_type", json::Value(request.app_type));
  json::Value::Array groups;
  for (const std::string& group : request.document_types) groups.push_back(json::Value(group));
  args.insert_or_assign("document_types", json::Value(std::move(groups)));
  return json::Value(std::move(args));
}

std::vector<connectors::LoanDocument> fetch_documents(connectors::ConnectorHost& host,
                                                      const json::Value& args) {
  // Both arguments are checked before the credentials are read and anything is posted, so a bad
  // value is refused with its own text and no request goes out.
  for (const auto check : {connectors::parse_app_type, connectors::parse_doc_statuses}) {
    if (std::optional<std::string> refusal = check(args)) refuse(*refusal);
  }
  // A default stop token can never be signalled, so these calls cannot be cancelled from here.
  const std::stop_token stop;
  const connectors::MeridianCredentials credentials =
      connectors::meridianlink_credentials(host, stop);
  const std::optional<std::string> body =
      connectors::build_get_app_docs_request(args, credentials.user, credentials.password);
  if (!body) refuse("the loan has no application number and type to ask LoansPQ for");
  return connectors::meridianlink_fetch_documents(
      connectors::meridianlink_post(host, kGetAppDocsPath, *body, stop, true));
}

// The document's name as LoansPQ lists it, with the extension of its media type when the name
// has none, reduced to a plain file name.
std::string document_file_name(const connectors::LoanDocument& document, size_t position) {
  const std::string_view extension = connectors::content_type_extension(document.mime_type);
  // The position, counted from one by the caller, gives an untitled document a distinct fallback
  // name such as "document-3".
  std::string name = connectors::plain_file_name(document.title.value_or(""),
                                                 fmt::format("document-{}", position));
  // The extension is appended as it comes, with no dot added. A name that holds a dot anywhere is
  // taken to have one already.
  if (name.find('.') == std::string::npos) name += extension;
  return name;
}

// A connector failure as the kit's WorkflowRun error with its text; kit errors pass unchanged.
template <class F>
auto loan_system_step(F&& f) -> decltype(f()) {
  // The order of the handlers matters: a kit error caught by the second one would be wrapped again
  // and lose its own kind.
  try {
    return f();
  } catch (const sdk::SdkError&) {
    throw;
  } catch (const std::exception& e) {
    refuse(norva::chain_text(e));
  }
}

// Names a document in a refusal by its title, else by its PDF id, else by its bare position.
std::string document_label(const connectors::LoanDocument& document, size_t position) {
  if (document.title) return fmt::format("`{}`", *document.title);
  if (document.pdf_id) return fmt::format("`{}`", *document.pdf_id);
  return std::to_string(position);
}

}  // namespace

std::string review_key_prefix(std::string_view app_type, std::string_view app_num) {
  // The closing colon is part of the prefix. Without it, the prefix of application 12 would also
  // match the keys of application 123.
  return fmt::format("review:{}:{}:", ascii_upper(app_type), app_num);
}

// The early returns for a missing loan and for no documents come before the notebook id is set, so
// those outcomes carry none. Failures are thrown, except one from starting the recipe run, which
// becomes a note.
LoanIntakeOutcome intake_meridianlink_loan(sdk::NorvaKit& kit, const LoanIntakeRequest& request,
                                           work_queue::IntakeNotebookKeeper* keeper) {
  // The processing mode and the product.
  import_zones::require_intake_processing_mode(kit);
  std::string product_id;
  {
    catalog::CatalogService catalog = catalog::CatalogService::for_kit(kit);
    // The product is resolved even when a notebook is given, but its id is used only to create a
    // new one.
    product_id = catalog.resolve_intake_product(request.product_id, request.product_key);
  }
  // The loan.
  LoanSystem system(kit);
  const json::Value args = loan_args(request);
  const json::Value loan = loan_system_step([&] {
    return connectors::call_connector(system.connectors(), connectors::new_connector_context(),
                                      "meridianlink", "get_loan", args, {});
  });
  LoanIntakeOutcome outcome;
  if (loan.is_null()) {
    outcome.state = LoanIntakeOutcome::State::LoanNotFound;
    return outcome;
  }
  if (keeper) keeper->record("loan_checked");
  // The documents, with their contents.
  const std::vector<connectors::LoanDocument> documents =
      loan_system_step([&] { return fetch_documents(system.connectors(), args); });
  if (keeper) keeper->fetched(documents.size());
  // Counts what the loan system delivered, before duplicates are dropped, so it can be larger than
  // the staged count.
  outcome.to_fetch = documents.size();
  if (documents.empty()) {
    outcome.state = LoanIntakeOutcome::State::NoDocuments;
    return outcome;
  }
  // One unreadable document refuses the loan before anything is made.
  for (size_t i = 0; i < documents.size(); ++i) {
    if (documents[i].decode_error) {
      refuse(fmt::format(
          "intake refused: document {} of loan {} could not be read ({}), so nothing was brought "
          "in",
          document_label(documents[i], i + 1), request.loan_number, *documents[i].decode_error));
    }
  }
  // The notebook.
  std::string notebook_id;
  // A given notebook is used as it is: its flags are not rewritten and the keeper gets no creation
  // event.
  if (request.notebook_id) {
    notebook_id = *request.notebook_id;
  } else {
    notebook_id = notebooks::NotebooksService(kit)
                      .create(fmt::format("MeridianLink loan {}", request.loan_number), product_id)
                      .id;
    // The keeper hears of the notebook before the flags, the staging and the run, so it already
    // knows the id if one of them throws.
    if (keeper) keeper->notebook_created(notebook_id);
    import_zones::save_notebook_flag(kit, notebook_id, "loan_number",
                                     json::Value(request.loan_number));
    import_zones::save_notebook_flag(kit, notebook_id, "app_type",
                                     json::Value(ascii_upper(request.app_type)));
  }
  outcome.notebook_id = notebook_id;
  // The documents the notebook does not hold yet.
  std::set<std::string> hashes;
  for (const notebooks::StagedFile& staged :
       notebooks::list_notebook_staged_files(notebooks::bind_notebook_handle(kit, notebook_id)))
    hashes.insert(staged.content_hash);
  std::vector<import_zones::FileToStage> files;
  for (size_t i = 0; i < documents.size(); ++i) {
    const std::string hash = crypto::sha256_hex(documents[i].content);
    // A failed insert means the content is already staged or came earlier in this batch. With B
    // staged and A, B, A delivered, only the first A is kept: three fetched, one to stage.
    if (!hashes.insert(hash).second) continue;
    files.push_back({document_file_name(documents[i], i + 1), documents[i].content});
  }
  if (!files.empty()) {
    if (keeper) keeper->record("ingesting");
    outcome.staged = import_zones::ingest_staged_files(kit, notebook_id, files).size();
  }
  // The recipe run.
  if (request.recipe_key) {
    // The documents are already in the notebook by now, so a run that cannot start must not turn
    // the whole intake into a failure. The outcome keeps its counts and gains the error text.
    try {
      outcome.run_id = import_zones::start_intake_run(kit, notebook_id, request.product_key,
                                                      *request.recipe_key, request.params, keeper)
                           .run_id;
    } catch (const std::exception& e) {
      outcome.note = e.what();
    }
  }
  return outcome;
}

namespace {

// A payload that does not parse or lacks a required member becomes a refusal. The payload "null",
// stored for an unreadable notice, ends here.
ReviewRequest read_review_request(const runtime_state::WorkItem& item) {
  try {
    return json::read_from_value<ReviewRequest>(json::parse_text<json::Value>(item.payload_json));
  } catch (const std::exception& e) {
    refuse(e.what());
  }
}

// The notebook an earlier item of the same loan recorded, while it still exists.
std::optional<std::string> loan_notebook(sdk::NorvaKit& kit, const runtime_state::WorkItem& item,
                                         const ReviewRequest& request) {
  // A notebook recorded on the item itself comes before any from an earlier item, and without the
  // file check made below.
  if (item.notebook_id) return item.notebook_id;
  const std::vector<runtime_state::WorkItem> earlier = work_queue::find_work_item_by_dedup_pattern(
      kit, review_key_prefix(request.app_type, request.app_num));
  // Most recently updated first: the first one recorded is the last of them.
  for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
    if (!it->notebook_id) continue;
    // A notebook whose file the registry no longer finds is passed over, and the search goes on to
    // the next item.
    if (notebooks::notebooks_registry(kit).notebook_file_path(*it->notebook_id))
      return it->notebook_id;
  }
  return std::nullopt;
}

// Reads the rules as they are when the item runs, while the product and recipe keys come from the
// item as it was enqueued. A rule edited in between thus changes the parameters but not the keys.
std::optional<json::Value> rule_params(sdk::NorvaKit& kit,
                                       const std::optional<std::string>& queue) {
  if (!queue) return std::nullopt;
  std::vector<import_zones::QueueRule> rules = import_zones::load_intake_routing(kit);
  std::erase_if(rules, import_zones::is_sync1_rule);
  const std::optional<import_zones::IntakeRoute> route =
      import_zones::resolve_intake_route(rules, *queue);
  // Parameters that are missing or not an object give nothing, and the request keeps its default
  // empty object.
  if (!route || !route->params || !route->params->is_object()) return std::nullopt;
  return route->params;
}

work_queue::ItemRunOutcome run_review_item(sdk::NorvaKit& kit, const runtime_state::WorkItem& item,
                                           work_queue::IntakeNotebookKeeper& keeper) {
  const ReviewRequest review = read_review_request(item);
  // The document groups are not set, so the default list of the request applies. An empty notebook
  // id from the keeper makes the intake create a notebook.
  LoanIntakeRequest request{.loan_number = review.app_num,
                            .app_type = review.app_type,
                            .product_key = item.product_key,
                            .recipe_key = item.recipe_key,
                            .notebook_id = keeper.notebook_id()};
  if (std::optional<json::Value> params = rule_params(kit, item.queue_name))
    request.params = std::move(*params);
  const LoanIntakeOutcome outcome = intake_meridianlink_loan(kit, request, &keeper);
  work_queue::WorkItemResult result;
  result.documents_fetched = outcome.to_fetch;
  result.documents_staged = outcome.staged;
  return {.result_json = json::to_json(result),
          .notebook_id = outcome.notebook_id,
          .run_id = outcome.run_id,
          .intake_json = import_zones::loan_intake_result_json(outcome)};
}

}  // namespace

work_queue::ItemKind review_request_item_kind() {
  // Each hook reads the payload again from the item, so no state is shared between them. The
  // exclusive prefix is the same for every item of one loan, whatever its reference.
  return {
      .run = run_review_item,
      .exclusive_prefix = [](const runtime_state::WorkItem& item) -> std::optional<std::string> {
        const ReviewRequest review = read_review_request(item);
        return review_key_prefix(review.app_type, review.app_num);
      },
      .check_retry = [](const runtime_state::WorkItem& item) { (void)read_review_request(item); },
      .known_notebook =
          [](sdk::NorvaKit& kit, const runtime_state::WorkItem& item) {
            return loan_notebook(kit, item, read_review_request(item));
          }};
}

}  // namespace norva::intake
