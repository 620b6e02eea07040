// The host's context data (context_data::ContextHost): previewing and importing a file attached in
// a chat, listing the roles on offer and claiming one for a table source, and the three reads that
// recipes and tools use (a reference file by name, a query over the views, the views listing).
//
// Answers as JSON values:
// - the preview: {"sheetNames": [...], "sheets": [...]}, the chosen sheet with its steps' reports;
//   the options are {"sheetName", "headerRow", "steps"}, each optional (a header row by the
//   lenient row rule, steps null or a list);
// - the import: the file import's outcome, {"imported": {...}} or {"refused": {...}};
// - the claim: {"Claimed": source name}, {"HeldBy": holder's name} or "NoTableSource";
// - the roles on offer and a reference file by name as records of their own;
// - the views listing: one {"columns", "role", "skipped", "sourceId", "view"} per table source.
//
// Locking: each store step looks at the kit's state lock and then uses the store, which
// serialises its own connection; the file is read and cleaned, and the reads over the views run,
// without any lock (the reads on the blocking pool, each on a read-only connection of its own).
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "norva-chat-host/src/artifacts_notebook.hpp"
#include "norva-chat-host/src/host_errors.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-context-data/src/facade.hpp"
#include "norva-context-data/src/file_import.hpp"
#include "norva-context-data/src/tasks.hpp"
#include "norva-context/src/db.hpp"
#include "norva-context/src/roles.hpp"
#include "norva-context/src/views.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_host {

using dispatch::with_translated_errors;

namespace {

using chat::HostError;
using context_data::ContextFileOutcome;
using context_data::ContextSource;

// The names of the two writing actions, handed to refuse_in_scoped_conversation by the import and
// the claim before they do anything else.
constexpr std::string_view kImportContextFile = "Importing into the context store";
constexpr std::string_view kClaimContextRole = "Claiming a context role";

// The methods differ in how they treat a conversation's scope: the import and the claim are
// refused in a scoped one, the preview checks its notebook against the scope, and the other reads
// take no notebook at all. Nothing is kept between calls. An import therefore reads the attached
// file anew and knows nothing of an earlier preview, so any steps tried there must be sent again
// in its settings.
class KitContextHost final : public context_data::ContextHost, HostPart {
 public:
  using HostPart::HostPart;

  context_data::FilePreview host_list_file_sheets(std::string_view notebook_id,
                                                  std::string_view file_id,
                                                  const context_data::FilePreviewOptions& options,
                                                  std::stop_token stop) override;
  context_data::ImportedSource host_import_context_file(std::string_view notebook_id,
                                                        std::string_view file_id,
                                                        const json::Value& settings,
                                                        std::stop_token stop) override;
  std::vector<context_data::ContextRoleOffer> host_context_roles(std::stop_token stop) override;
  context_data::ContextRoleClaim host_claim_context_role(std::string_view notebook_id,
                                                         std::string_view source,
                                                         std::string_view role,
                                                         std::stop_token stop) override;
  std::optional<context_data::ReferenceBlob> host_read_context_blob(std::string_view source_name,
                                                                    std::stop_token stop) override;
  context_data::ContextQueryResult host_query_context(std::string_view sql,
                                                      const std::vector<json::Value>& params,
                                                      uint64_t row_cap,
                                                      std::stop_token stop) override;
  std::vector<json::Value> host_list_context_sources(std::stop_token stop) override;
};

// A file attached in a chat: its name, media type and content.
struct AttachedFile {
  std::string name;
  std::string content_type;
  std::vector<uint8_t> content;
};

// True if the kit can open something by this id, be it a notebook or a chat.
bool is_chat_session(sdk::NorvaKit& kit, std::string_view session_id) {
  // The notebook is opened only to learn whether there is one, and is dropped at once. An error on
  // the way is thrown as a host error and does not count as false.
  return with_translated_errors(translate_notebook_host_errors, [&] {
    return notebooks::open_run_notebook(kit, session_id).has_value();
  });
}

// The staged file `file_id` of the chat, through the host's own staged-file reads.
AttachedFile attached_file_bytes(KitChatHost& host, std::string_view session_id,
                                 std::string_view file_id) {
  // The session is checked first so that a wrong id gets a message of its own, not the one for a
  // missing file.
  if (!is_chat_session(*host.kit(), session_id)) {
    throw HostError("context data can only be imported from a file attached in a chat");
  }
  notebooks::DocumentHost& documents = host.service<notebooks::DocumentHost>();
  // The file is searched for among those of this session, so the id of a file staged elsewhere is
  // not found. The empty braces pass a stop token that can never be triggered. The entries are
  // taken by non-const reference so that the name and media type can be moved out.
  for (notebooks::StagedFileEntry& staged : documents.host_list_staged_files(session_id, {})) {
    if (staged.id != file_id) continue;
    std::optional<std::vector<uint8_t>> bytes =
        documents.host_read_staged_file_bytes(session_id, file_id, {});
    // Only missing content is an error here; a file of zero bytes has an empty vector and passes.
    if (!bytes) throw HostError(fmt::format("the attached file {} has no content", file_id));
    return AttachedFile{std::move(staged.file_name), std::move(staged.mime_type),
                        std::move(*bytes)};
  }
  // Reached when the session has no staged files or none with this id.
  throw HostError(fmt::format("no file with id {} is attached in this chat", file_id));
}

std::vector<ContextSource> list_sources_locked(sdk::NorvaKit& kit) {
  // The list holds reference files as well as tables, so a caller that wants tables only has to
  // filter by type.
  return with_translated_errors(translate_host_errors,
                                [&] { return context_data::kit_facade(kit).list_sources(); });
}

// The member as text if it is a JSON string; "" for anything else.
std::string arg_text(const json::Value& args, std::string_view key) {
  // The object test comes first, so arguments of another JSON type are treated as if the member
  // were missing.
  const json::Value* v = args.is_object() ? args.find(key) : nullptr;
  // A name given as the number 42 reads as "", which import_reference_file then refuses as a
  // missing name.
  if (v == nullptr || !v->is_string()) return {};
  return v->as_string()->str();
}

json::Value outcome_value(const ContextFileOutcome& outcome) {
  // The outcome is written as JSON text and parsed again, so file_outcome_json alone decides the
  // shape of the answer.
  return json::parse(context_data::file_outcome_json(outcome));
}

// Stores the attached file whole as a reference file; a name already taken is refused.
ContextFileOutcome import_reference_file(sdk::NorvaKit& kit, const json::Value& args,
                                         AttachedFile file) {
  // The trimmed name is used for the look-up, the stored record and the messages alike: "  Prices
  // " is stored as "Prices" and clashes with an existing "Prices".
  const std::string name(json::trim_unicode(arg_text(args, "name")));
  const std::string description(json::trim_unicode(arg_text(args, "description")));
  // Refusals are returned as an outcome, not thrown, so the caller receives them as data.
  if (name.empty()) return context_data::bad_request_refusal("Source name is required");
  // Built ahead because two places below use it: the look-up and the failed insert.
  const std::string taken = fmt::format("A source named \"{}\" already exists", name);
  return with_translated_errors(translate_host_errors, [&]() -> ContextFileOutcome {
    // This look-up answers the usual case before the content is hashed. It cannot rule out a clash
    // by itself, which is why the insert below handles one too.
    if (context_data::kit_facade(kit).find_source_record_by_name(name)) {
      return context_data::conflict_refusal(taken);
    }
    context::SourceRecord r;
    r.id = kit.env().new_uuid();
    r.name = name;
    r.description = description;
    r.source_type = std::string(context::kBlobSourceType);
    r.file_name = file.name;
    // A reference file is not read as a table, so the column fields hold empty JSON lists and an
    // empty JSON object as text.
    r.key_columns = "[]";
    r.column_names = "[]";
    r.column_map = "{}";
    // The hash must be taken before the insert, which moves the content away.
    r.file_hash = context_data::file_hash(file.content);
    r.imported_at = platform::format_utc_millis(kit.env().now());
    // Copied, not read from the clock again, so a new record has exactly equal times.
    r.updated_at = r.imported_at;
    context_data::ImportedFile imported;
    try {
      std::optional<std::string> content_type;
      // An empty media type is stored as absent, not as an empty text.
      if (!file.content_type.empty()) content_type = std::move(file.content_type);
      imported.source =
          context_data::source_from_record(context_data::kit_facade(kit).insert_source_record(
              std::move(r), std::move(file.content), std::move(content_type)));
    } catch (const context::ContextStoreError& e) {
      // Another import took the name since the look-up.
      if (e.kind() == context::ContextStoreErrorKind::Sqlite &&
          context_data::is_source_name_conflict(e.what())) {
        return context_data::conflict_refusal(taken);
      }
      // Any other store error is a real failure and goes on to translate_host_errors.
      throw;
    }
    return imported;
  });
}

std::vector<json::Value> views_value(const std::vector<context::SourceView>& views) {
  std::vector<json::Value> out;
  // A view without names in a list still gets an empty JSON list, not null.
  auto texts = [](const std::vector<std::string>& names) {
    json::Array list;
    for (const std::string& name : names) list.push_back(json::Value(name));
    return json::Value(std::move(list));
  };
  for (const context::SourceView& view : views) {
    out.push_back(json::Value(json::Value::Object{
        {"columns", texts(view.columns)},
        {"role", view.role ? json::Value(*view.role) : json::Value()},
        {"skipped", texts(view.skipped)},
        {"sourceId", json::Value(view.source_id)},
        {"view", json::Value(view.view)},
    }));
  }
  return out;
}

json::Value claim_value(std::string_view outcome, std::optional<std::string> name) {
  // The answer is either a bare text or an object with one key: "NoTableSource" without a name
  // stays that text, while "Claimed" with the name "Prices" becomes {"Claimed": "Prices"}.
  if (!name) return json::Value(outcome);
  return json::Value(json::Value::Object{{std::string(outcome), json::Value(std::move(*name))}});
}

}  // namespace

context_data::FilePreview KitContextHost::host_list_file_sheets(
    std::string_view notebook_id, std::string_view file_id,
    const context_data::FilePreviewOptions& options, std::stop_token) {
  // The scope is checked before the options are parsed or the file is read.
  chat::check_notebook_scope(scope_.get(), notebook_id);
  const json::Value* steps_value = options.is_object() ? options.find("steps") : nullptr;
  std::vector<context_data::ImportStep> steps;
  // The steps are parsed before the file is fetched, so a malformed list fails early. This part
  // lies outside the translating block below, so the JSON error is turned into a HostError by
  // hand. Without a "steps" member the list stays empty.
  try {
    if (steps_value != nullptr) steps = context_data::step_list_from_value(*steps_value);
  } catch (const json::Error& e) {
    throw HostError(e.what());
  }
  std::optional<std::string> sheet_name;
  std::optional<uint64_t> header_row;
  if (options.is_object()) {
    // A sheet name that is not a string is ignored, as if none had been given.
    if (const json::Value* v = options.find("sheetName"); v != nullptr && v->is_string()) {
      sheet_name = v->as_string()->str();
    }
    if (const json::Value* v = options.find("headerRow"))
      header_row = context_data::lenient_row(*v);
  }
  AttachedFile file = attached_file_bytes(host_, notebook_id, file_id);
  return with_translated_errors(translate_host_errors, [&] {
    // Both reads of the file go through this wrapper: a table read error first becomes a kit
    // error, which the surrounding block then translates for the host.
    auto reading = [&](auto&& read) {
      try {
        return read();
      } catch (const processing::TableReadError& e) {
        throw context_data::table_read_error_to_sdk(e);
      }
    };
    // The first pass samples the sheets as they are. The steps and the caller's header row apply
    // only to the chosen sheet, which is read separately below.
    context_data::SheetList list = reading([&] {
      return context_data::preview_sheets(file.content, file.name, context_data::kPreviewSampleRows,
                                          std::nullopt);
    });
    // With no sheet asked for and none in the file, the empty listing is the answer and no step is
    // run.
    if (!sheet_name && list.sheet_names.empty()) return json::parse(json::to_json(list));
    const std::string wanted = sheet_name.value_or(list.sheet_names.front());
    std::optional<context_data::SheetTable> table = reading([&] {
      return context_data::read_named_sheet(file.content, file.name, wanted, header_row);
    });
    // The message lists the sheets that exist, so the caller can correct the name.
    if (!table) {
      throw HostError(fmt::format("the file has no sheet named \"{}\"; its sheets are {}", wanted,
                                  fmt::join(list.sheet_names, ", ")));
    }
    // The steps run on the table as read, before it is cut to the sample size, so their reports
    // are not limited to the rows shown.
    auto ran = context_data::run_import_steps(std::move(*table), steps);
    // A text in the result is the message of a failed step; only the other alternative holds a
    // table and reports.
    if (auto* text = std::get_if<std::string>(&ran)) throw HostError(*text);
    auto& run = std::get<context_data::StepRun>(ran);
    processing::TablePreview preview =
        context_data::preview_sheet_table(run.table, context_data::kPreviewSampleRows);
    preview.step_report = std::move(run.reports);
    // The cleaned preview replaces the raw one in place, so the sheets keep their order and the
    // others keep their raw samples. The break matters because preview has been moved from by
    // then.
    for (processing::TablePreview& listed : list.sheets) {
      if (listed.name != wanted) continue;
      listed = std::move(preview);
      break;
    }
    return json::parse(json::to_json(list));
  });
}

context_data::ImportedSource KitContextHost::host_import_context_file(std::string_view notebook_id,
                                                                      std::string_view file_id,
                                                                      const json::Value& settings,
                                                                      std::stop_token) {
  // Refused before the attached file is looked up, so a scoped conversation neither reads nor
  // stores anything here.
  chat::refuse_in_scoped_conversation(scope_.get(), kImportContextFile);
  AttachedFile file = attached_file_bytes(host_, notebook_id, file_id);
  const json::Value* kind = settings.is_object() ? settings.find("kind") : nullptr;
  // Only the exact text "blob" selects the reference file path. A missing kind or any other value
  // goes to the table import, whose settings parser deals with it.
  if (kind != nullptr && kind->is_string() && kind->as_string()->view() == "blob") {
    return outcome_value(import_reference_file(*kit_, settings, std::move(file)));
  }
  context_data::ContextFileImportConfig config;
  try {
    config = context_data::import_config_from_value(settings);
  } catch (const json::Error& e) {
    // Settings that cannot be parsed are thrown as an error, unlike a refused import, which comes
    // back as an outcome.
    throw HostError(e.what());
  }
  return with_translated_errors(translate_host_errors, [&] {
    return outcome_value(context_data::import_file(*kit_, config, file.name, file.content));
  });
}

std::vector<context_data::ContextRoleOffer> KitContextHost::host_context_roles(std::stop_token) {
  return with_translated_errors(translate_host_errors, [&] {
    sdk::probe_sdk_state_lock(kit_->state);
    context::ContextStore& store = sdk::require_context_store(kit_->stores().context_store);
    std::vector<context_data::ContextRoleOffer> roles;
    // The built-in roles come first and start without a holder, so they are on offer even when no
    // source has claimed them.
    for (std::string_view role : context::kBuiltInContextRoles) {
      roles.push_back({std::string(role), std::nullopt});
    }
    // A stored role joins the list only when it is already in normal form; one that is not
    // could never be asked for by a recipe.
    for (auto& [name, stored] : store.select_source_roles()) {
      // The null test must stay in front, since the second half reads the stored text. Sources
      // without a role are skipped here too.
      if (!stored || context::normalize_context_role(*stored) != *stored) continue;
      const std::string& role = *stored;
      const auto listed =
          std::find_if(roles.begin(), roles.end(),
                       [&role](const context_data::ContextRoleOffer& r) { return r.role == role; });
      if (listed == roles.end()) {
        // A role outside the built-in ones enters the list together with the source that holds it.
        roles.push_back({role, std::move(name)});
      } else if (!listed->holder) {
        // Only the first source met is named as the holder; a later one with the same role changes
        // nothing.
        listed->holder = std::move(name);
      }
    }
    return roles;
  });
}

context_data::ContextRoleClaim KitContextHost::host_claim_context_role(std::string_view notebook_id,
                                                                       std::string_view source,
                                                                       std::string_view role,
                                                                       std::stop_token) {
  // A claim changes a stored source, so it is refused in a scoped conversation before anything is
  // read.
  chat::refuse_in_scoped_conversation(scope_.get(), kClaimContextRole);
  if (!is_chat_session(*kit_, notebook_id)) {
    throw HostError("a context role can only be claimed in a chat");
  }
  // A role that normalising would change is refused, not quietly corrected, so the text stored is
  // exactly the text the caller sent.
  if (context::normalize_context_role(role) != role) {
    throw HostError(fmt::format(
        "{} is not a role: use lowercase letters and digits joined by -, at most {} characters",
        role, context::kMaxContextRoleLength));
  }
  const std::vector<ContextSource> sources = list_sources_locked(*kit_);
  // The source is named by its id without hyphens.
  const auto dashless = [](std::string id) {
    // Only the stored id is stripped: the id "1b2c-3d" matches the argument "1b2c3d", while an
    // argument that still has its hyphens matches nothing.
    std::erase(id, '-');
    return id;
  };
  const auto claimed = std::find_if(sources.begin(), sources.end(), [&](const ContextSource& s) {
    // Reference files are passed over, so naming one gives "NoTableSource", just like an unknown
    // id.
    return s.type != context::kBlobSourceType && dashless(s.id) == source;
  });
  if (claimed == sources.end()) return claim_value("NoTableSource", std::nullopt);

  // The name the claimed source's view would have under the new role. It is worked out before the
  // update so that a clash can be found while nothing has changed yet.
  const std::string view_name = context::source_view_name(role, claimed->id);
  const std::vector<context::SourceView> views = with_translated_errors(
      translate_notebook_host_errors, [&] { return context_data::run_views_listing(*kit_); });
  for (const context::SourceView& view : views) {
    if (view.view != view_name) continue;
    const auto holder = std::find_if(sources.begin(), sources.end(), [&](const ContextSource& s) {
      return s.id == view.source_id;
    });
    // Three cases are no clash to report here: the view's source is not in the list, the view is
    // the claimed source's own, or its source already holds this very role. The last is left to
    // the update below, which answers it with "HeldBy" and not with an error.
    if (holder == sources.end() || holder->id == claimed->id || holder->role == role) continue;
    // What remains is a source whose view has this name without holding the role. The claim stops
    // here, since recipes that read the view by name would otherwise get another source's data.
    throw HostError(fmt::format(
        "{} would take the view {} from the source \"{}\", which recipes may read by that name; "
        "rename that source in the Context Data view, or choose another role",
        role, view_name, holder->name));
  }
  return with_translated_errors(translate_host_errors, [&]() -> json::Value {
    context_data::ContextSourceUpdate update;
    // Only the role is set in the update; the other members keep their defaults.
    update.role = std::string(role);
    try {
      std::optional<ContextSource> updated =
          context_data::kit_facade(*kit_).update_source(claimed->id, update);
      // The list was read earlier and no lock is held since, so the source may be gone by now;
      // that gives the same answer as never having found it.
      if (!updated) return claim_value("NoTableSource", std::nullopt);
      return claim_value("Claimed", updated->name);
    } catch (const context::ContextStoreError& e) {
      // A role held by another source is an expected answer, so it is returned with the holder's
      // name. Every other store error is thrown on to the translator.
      if (e.kind() != context::ContextStoreErrorKind::RoleTaken) throw;
      return claim_value("HeldBy", e.held_by());
    }
  });
}

std::optional<context_data::ReferenceBlob> KitContextHost::host_read_context_blob(
    std::string_view source_name, std::stop_token) {
  return with_translated_errors(
      translate_notebook_host_errors, [&]() -> std::optional<context_data::ReferenceBlob> {
        std::optional<context_data::NamedBlob> blob =
            context_data::run_blob_read(*kit_, std::string(source_name));
        // An unknown name is an answer of its own, not an error, so a caller must test for it
        // before using the bytes.
        if (!blob) return std::nullopt;
        return context_data::ReferenceBlob{std::move(blob->bytes), std::move(blob->content_type)};
      });
}

context_data::ContextQueryResult KitContextHost::host_query_context(
    std::string_view sql, const std::vector<json::Value>& params, uint64_t row_cap,
    std::stop_token) {
  return with_translated_errors(translate_notebook_host_errors, [&] {
    // The row cap and the parameters are handed on unchanged, and the result is wrapped as one
    // JSON value. The SQL is copied from the caller's view into a string first.
    return json::Value(context_data::run_context_query(*kit_, std::string(sql), params, row_cap));
  });
}

std::vector<json::Value> KitContextHost::host_list_context_sources(std::stop_token) {
  return with_translated_errors(translate_notebook_host_errors, [&] {
    // This is the same listing that host_claim_context_role searches for clashes, so the view
    // names shown here are the ones a claim is checked against.
    return views_value(context_data::run_views_listing(*kit_));
  });
}

void serve_context(KitChatHost& host) {
  // The part is registered under the ContextHost interface, by which callers ask the host for it.
  host.provide<context_data::ContextHost>(std::make_shared<KitContextHost>(host));
}

}  // namespace norva::chat_host
