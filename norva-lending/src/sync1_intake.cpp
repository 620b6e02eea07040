#include "norva-lending/src/sync1_intake.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "norva-catalog/src/catalog.hpp"
#include "norva-connectors/src/loan_system/sync1/files.hpp"
#include "norva-connectors/src/loan_system/sync1/search.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-error/src/error.hpp"
#include "norva-import-zones/src/intake.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-lending/src/sync1_source.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/processing/ingest_registry.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"
#include "norva-work-queue/src/keeper.hpp"
#include "norva-work-queue/src/kinds.hpp"
#include "norva-work-queue/src/records.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::lending {

namespace {

using work_queue::refuse;

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Strings pass through, numbers become their decimal text, and any other value gives "".
std::string text_or_number(const json::Value* value) {
  if (!value) return {};
  if (const json::String* s = value->as_string()) return s->str();
  if (value->is_number()) return value->number_text().value_or("");
  return {};
}

json::Value text_array(const std::set<std::string>& texts) {
  json::Value::Array array;
  for (const std::string& text : texts) array.push_back(json::Value(text));
  return json::Value(std::move(array));
}

// The Sync1 rule whose folded name equals the folded `queue`.
std::optional<import_zones::QueueRule> sync1_rule_for(sdk::NorvaKit& kit, std::string_view queue) {
  std::vector<import_zones::QueueRule> rules = import_zones::load_intake_routing(kit);
  const std::string folded = work_queue::fold_label_key(queue);
  for (import_zones::QueueRule& rule : rules) {
    if (import_zones::is_sync1_rule(rule) && work_queue::fold_label_key(rule.queue) == folded)
      return std::move(rule);
  }
  return std::nullopt;
}

}  // namespace

std::vector<Sync1Queue> list_sync1_queues(const std::vector<import_zones::QueueRule>& routing) {
  std::vector<Sync1Queue> queues;
  std::set<std::string> names;
  for (const import_zones::QueueRule& rule : routing) {
    if (!import_zones::is_sync1_rule(rule)) continue;
    Sync1Queue queue{rule.queue, rule.filter.value_or(json::Value()), std::nullopt};
    const std::string folded = work_queue::fold_label_key(rule.queue);
    if (folded.empty()) {
      queue.skip_reason =
          "a Sync1 queue needs a name, so its work items can say where they came from";
    } else if (json::is_blank(rule.product_key) || json::is_blank(rule.recipe_key)) {
      queue.skip_reason =
          fmt::format("Sync1 queue `{}` needs a productKey and a recipeKey", rule.queue);
    } else if (queue.filter.is_null()) {
      queue.skip_reason = fmt::format(
          "Sync1 queue `{}` has no `filter`; add the queue's search filter", rule.queue);
    } else {
      try {
        json::Value::Object args;
        args.insert_or_assign("filter", queue.filter);
        (void)connectors::sync1_search(json::Value(std::move(args)));
      } catch (const std::exception& e) {
        queue.skip_reason = fmt::format("Sync1 queue `{}` has a filter Sync1 would refuse: {}",
                                        rule.queue, norva::chain_text(e));
      }
    }
    if (!queue.skip_reason && names.contains(folded)) {
      queue.skip_reason = fmt::format(
          "Sync1 queue `{}` has the same name as an earlier Sync1 rule; rename one", rule.queue);
    }
    if (!folded.empty()) names.insert(folded);
    queues.push_back(std::move(queue));
  }
  return queues;
}

std::optional<std::vector<Sync1File>> fetch_sync1_application_files(
    sdk::NorvaKit& kit, std::string_view application_id) {
  return fetch_sync1_application_files(*kit_sync1_source(kit), application_id);
}

std::optional<std::vector<Sync1File>> fetch_sync1_application_files(
    Sync1Source& source, std::string_view application_id) {
  if (!all_digits(application_id))
    refuse(fmt::format("Sync1 application ids are numeric (got `{}`)", application_id));
  json::Value::Object args;
  args.insert_or_assign("application_id", json::Value(application_id));
  json::Value answer;
  try {
    answer = source.read("get_application_files", json::Value(std::move(args)));
  } catch (const std::exception& e) {
    refuse(fmt::format("Sync1 file listing: {}", norva::chain_text(e)));
  }
  const json::Value* applications = answer.find("applications");
  const json::Value* application = applications ? applications->find("application") : nullptr;
  if (!application || application->is_null()) return std::nullopt;
  std::vector<Sync1File> files;
  const json::Value* listed = application->find("applicationFiles");
  if (!listed || !listed->is_array()) return files;
  for (const json::Value& element : *listed->as_array()) {
    Sync1File file{text_or_number(element.find("id")), text_or_number(element.find("fileName")),
                   text_or_number(element.find("name")),
                   text_or_number(element.find("uploadDate"))};
    if (all_digits(file.id)) files.push_back(std::move(file));
  }
  return files;
}

std::string clean_intake_file_name(std::string_view name, std::string_view file_id) {
  return connectors::sync1_file_name(name, file_id, "");
}

std::set<std::string> read_notebook_flag_set(sdk::NorvaKit& kit, std::string_view notebook_id,
                                             std::string_view name) {
  const std::optional<std::string> text =
      import_zones::read_notebook_flag_text(kit, notebook_id, name);
  if (!text) return {};
  try {
    const std::vector<std::string> values = json::parse_text<std::vector<std::string>>(*text);
    return std::set<std::string>(values.begin(), values.end());
  } catch (const std::exception&) {
    return {};
  }
}

std::string check_and_enqueue_sync1_application(sdk::NorvaKit& kit, std::string_view queue,
                                                std::string_view application_id) {
  return check_and_enqueue_sync1_application(kit, *kit_sync1_source(kit), queue, application_id);
}

std::string check_and_enqueue_sync1_application(sdk::NorvaKit& kit, Sync1Source& source,
                                                std::string_view queue,
                                                std::string_view application_id) {
  const std::optional<std::vector<Sync1File>> files =
      fetch_sync1_application_files(source, application_id);
  if (!files) refuse(fmt::format("Sync1 has no application {}", application_id));
  if (files->empty()) return work_queue::intake_outcome_json("ignored", std::nullopt, std::nullopt);
  std::string dedup = fmt::format("sync1:{}:", application_id);
  json::Value::Array file_ids;
  for (size_t i = 0; i < files->size(); ++i) {
    if (i > 0) dedup += ",";
    dedup += (*files)[i].id;
    file_ids.push_back(json::Value((*files)[i].id));
  }
  json::Value::Object request;
  request.insert_or_assign("applicationId", json::Value(application_id));
  request.insert_or_assign("fileIds", json::Value(std::move(file_ids)));
  request.insert_or_assign("queue", json::Value(queue));

  const std::optional<import_zones::QueueRule> rule = sync1_rule_for(kit, queue);
  std::optional<std::string> reason;
  if (!rule) reason = fmt::format("Sync1 queue `{}` is not mapped for this institution", queue);
  const std::string now = platform::format_utc_millis(kit.env().now());
  runtime_state::WorkItem item{
      .id = kit.env().new_uuid(),
      .source = "sync1",
      .external_ref = std::string(application_id),
      .dedup_key = dedup,
      .kind = "sync1_application",
      .payload_json = json::to_string(json::Value(std::move(request))),
      .queue_name = std::string(queue),
      .product_key = rule ? std::optional<std::string>(rule->product_key) : std::nullopt,
      .recipe_key = rule ? std::optional<std::string>(rule->recipe_key) : std::nullopt,
      .status = rule ? "queued" : "unroutable",
      .error = reason,
      .first_seen_at = now,
      .updated_at = now};
  runtime_state::RuntimeStateStore& store = kit.runtime_state();
  if (store.insert_work_item(item)) {
    return work_queue::intake_outcome_json("duplicate", store.find_work_item_by_dedup_key(dedup),
                                           std::nullopt);
  }
  return work_queue::intake_outcome_json(rule ? "enqueued" : "unroutable",
                                         store.read_work_item_by_id(item.id), reason);
}

Sync1IntakeOutcome intake_sync1_application(sdk::NorvaKit& kit, const Sync1IntakeRequest& request,
                                            work_queue::IntakeNotebookKeeper& keeper) {
  const std::string& app = request.application_id;
  // The processing mode and the product.
  import_zones::require_intake_processing_mode(kit);
  std::string product_id;
  {
    catalog::CatalogService catalog = catalog::CatalogService::for_kit(kit);
    product_id = catalog.resolve_intake_product(request.product_id, request.product_key);
  }
  // The listing.
  const std::optional<std::vector<Sync1File>> files = fetch_sync1_application_files(kit, app);
  Sync1IntakeOutcome outcome;
  if (!files) {
    outcome.state = Sync1IntakeOutcome::State::LoanNotFound;
    return outcome;
  }
  if (files->empty() && !request.notebook_id) {
    outcome.state = Sync1IntakeOutcome::State::NoDocuments;
    return outcome;
  }
  keeper.record("loan_checked");
  // The target notebook and what it fetched before.
  std::set<std::string> fetched;
  if (request.notebook_id) {
    if (notebooks::is_ingesting(*request.notebook_id)) {
      refuse(fmt::format(
          "notebook {} is processing other files; this Sync1 intake will run once it finishes",
          *request.notebook_id));
    }
    fetched = read_notebook_flag_set(kit, *request.notebook_id, "sync1_file_ids");
  }
  // 4-5. The new files, downloaded all or nothing.
  const std::shared_ptr<Sync1Source> source = kit_sync1_source(kit);
  std::vector<const Sync1File*> to_fetch;
  for (const Sync1File& file : *files)
    if (!fetched.contains(file.id)) to_fetch.push_back(&file);
  outcome.to_fetch = to_fetch.size();
  std::vector<import_zones::FileToStage> downloads;
  for (const Sync1File* file : to_fetch) {
    const std::string& listed = file->file_name.empty() ? file->name : file->file_name;
    try {
      connectors::Sync1FetchedFile got = source->download(
          app, file->id, listed.empty() ? std::nullopt : std::optional<std::string>(listed));
      downloads.push_back({clean_intake_file_name(got.file_name, file->id), std::move(got.bytes)});
    } catch (const std::exception& e) {
      refuse(fmt::format(
          "intake refused: file {} on Sync1 application {} could not be downloaded, so nothing "
          "was brought in ({})",
          file->id, app, norva::chain_text(e)));
    }
  }
  keeper.fetched(downloads.size());
  // A new notebook with its creation flags.
  std::string notebook_id;
  if (request.notebook_id) {
    notebook_id = *request.notebook_id;
  } else {
    notebook_id = notebooks::NotebooksService(kit)
                      .create(fmt::format("Sync1 application {}", app), product_id)
                      .id;
    keeper.notebook_created(notebook_id);
    import_zones::save_notebook_flag(kit, notebook_id, "application_id", json::Value(app));
    import_zones::save_notebook_flag(kit, notebook_id, "connector_op",
                                     json::Value("sync1.download_file"));
    import_zones::save_notebook_flag(kit, notebook_id, "pii", json::Value(true));
  }
  outcome.notebook_id = notebook_id;
  // Downloads already staged in the notebook are left out.
  const notebooks::NotebookHandle notebook = notebooks::bind_notebook_handle(kit, notebook_id);
  const std::vector<notebooks::StagedFile> staged_files =
      notebooks::list_notebook_staged_files(notebook);
  std::set<std::string> hashes;
  bool pending = false;
  for (const notebooks::StagedFile& staged : staged_files) {
    hashes.insert(staged.content_hash);
    if (staged.processing_status.value_or(sdk::ProcessingStatus::Pending) ==
        sdk::ProcessingStatus::Pending)
      pending = true;
  }
  std::erase_if(downloads, [&hashes](const import_zones::FileToStage& file) {
    return hashes.contains(crypto::sha256_hex(file.bytes));
  });
  // Staging and the ingest.
  if (!downloads.empty() || pending) {
    keeper.record("ingesting");
    outcome.staged = import_zones::ingest_staged_files(kit, notebook_id, downloads).size();
  }
  // What the notebook has fetched, and when.
  std::set<std::string> all_fetched = fetched;
  for (const Sync1File* file : to_fetch) all_fetched.insert(file->id);
  import_zones::save_notebook_flag(kit, notebook_id, "sync1_file_ids", text_array(all_fetched));
  import_zones::save_notebook_flag(kit, notebook_id, "last_fetched_at",
                                   json::Value(platform::format_utc_millis(kit.env().now())));
  // 10-11. The recipe run, unless everything named was reviewed and nothing new came in.
  const std::set<std::string> reviewed =
      read_notebook_flag_set(kit, notebook_id, "sync1_reviewed_file_ids");
  bool run = request.recipe_key.has_value();
  if (run && outcome.staged == 0 && request.file_ids) {
    run = !std::all_of(request.file_ids->begin(), request.file_ids->end(),
                       [&reviewed](const std::string& id) { return reviewed.contains(id); });
  }
  if (run) {
    try {
      const import_zones::IntakeRun started = import_zones::start_intake_run(
          kit, notebook_id, request.product_key, *request.recipe_key, request.params, &keeper);
      outcome.run_id = started.run_id;
      std::set<std::string> covered = reviewed;
      covered.insert(all_fetched.begin(), all_fetched.end());
      import_zones::save_notebook_flag(kit, notebook_id, "sync1_reviewed_file_ids",
                                       text_array(covered));
    } catch (const std::exception& e) {
      outcome.note = e.what();
    }
  }
  return outcome;
}

namespace {

work_queue::Sync1Request read_sync1_request(const runtime_state::WorkItem& item) {
  try {
    return json::read_from_value<work_queue::Sync1Request>(
        json::parse_text<json::Value>(item.payload_json));
  } catch (const std::exception&) {
    refuse(fmt::format("work item `{}` has no readable Sync1 application to retry", item.id));
  }
}

// The notebook the application's intake made before: the item's own, else the latest one an
// item of the same application names.
std::optional<std::string> application_notebook(sdk::NorvaKit& kit,
                                                const runtime_state::WorkItem& item,
                                                std::string_view application_id) {
  if (item.notebook_id) return item.notebook_id;
  for (const runtime_state::WorkItem& other :
       work_queue::find_work_item_by_dedup_pattern(kit, fmt::format("sync1:{}:", application_id))) {
    if (other.notebook_id) return other.notebook_id;
  }
  return std::nullopt;
}

work_queue::ItemRunOutcome run_sync1_item(sdk::NorvaKit& kit, const runtime_state::WorkItem& item,
                                          work_queue::IntakeNotebookKeeper& keeper) {
  const work_queue::Sync1Request stored = read_sync1_request(item);
  Sync1IntakeRequest request{.application_id = stored.application_id,
                             .product_key = item.product_key,
                             .product_id = std::nullopt,
                             .recipe_key = item.recipe_key,
                             .notebook_id = keeper.notebook_id(),
                             .file_ids = stored.file_ids};
  if (const std::optional<import_zones::QueueRule> rule = sync1_rule_for(kit, stored.queue);
      rule && rule->params && rule->params->is_object())
    request.params = *rule->params;
  const Sync1IntakeOutcome outcome = intake_sync1_application(kit, request, keeper);
  const work_queue::WorkItemResult result{.documents_fetched = outcome.to_fetch,
                                          .documents_staged = outcome.staged};
  return {.result_json = json::to_json(result),
          .notebook_id = outcome.notebook_id,
          .run_id = outcome.run_id,
          .intake_json = loan_intake_result_json(outcome)};
}

}  // namespace

work_queue::ItemKind sync1_application_item_kind() {
  return {
      .run = run_sync1_item,
      .exclusive_prefix = [](const runtime_state::WorkItem& item) -> std::optional<std::string> {
        return fmt::format("sync1:{}:", read_sync1_request(item).application_id);
      },
      .check_retry = [](const runtime_state::WorkItem& item) { (void)read_sync1_request(item); },
      .known_notebook =
          [](sdk::NorvaKit& kit, const runtime_state::WorkItem& item) {
            return application_notebook(kit, item, read_sync1_request(item).application_id);
          }};
}

}  // namespace norva::lending
