/*
 * Carries out reads and writes on the artifacts of one notebook's store. An operation resolves its
 * handle into a local NotebookDb, works on it and lets it go on return, so calls share no open
 * database. Rows leave through artifact_record_from_row and references as maps grouped by key;
 * incoming references pass through typed_refs or written_refs, which both give the form the store
 * takes. Helpers that take a NotebookDb serve callers already holding one.
 */
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-json/src/writer.hpp"

#include <algorithm>
#include <limits>

#include "norva-crypto/src/encoding.hpp"
#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-file/src/artifact_url.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::notebooks {

namespace {

using notebook_file::ArtifactRow;
using notebook_file::NewArtifactRef;
using notebook_file::NotebookDb;
using sdk::SdkError;
using sdk::SdkErrorKind;

// An empty list is written as "[]", not as blank text; artifact_record_from_row reads either as no
// inputs.
std::string inputs_json(const std::vector<std::string>& inputs) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const std::string& input : inputs) w.string_value(input);
  w.end_array();
  return out;
}

// The typed references of raw values; nulls give none.
std::vector<NewArtifactRef> typed_refs(std::span<const RawArtifactRef> raw) {
  std::vector<NewArtifactRef> refs;
  for (const RawArtifactRef& ref : raw) {
    if (std::optional<notebook_file::RefValue> typed =
            notebook_file::json_to_ref_value(ref.value)) {
      refs.push_back({ref.ref_key, std::move(typed->value), std::move(typed->type)});
    }
  }
  return refs;
}

// Takes key, value and type as given, without the conversion or dropping that typed_refs does, so
// the result has as many entries as the input.
std::vector<NewArtifactRef> written_refs(std::span<const ArtifactRefWriteInput> refs) {
  std::vector<NewArtifactRef> out;
  out.reserve(refs.size());
  for (const ArtifactRefWriteInput& ref : refs)
    out.push_back({ref.ref_key, ref.ref_value, ref.ref_type});
  return out;
}

}  // namespace

// The limit itself still fits: 1000000000 bytes pass, 1000000001 are refused. Returning the text
// lets a caller report it without an exception; check_artifact_content_size is the throwing form.
std::optional<std::string> artifact_content_refusal(std::string_view method, uint64_t size) {
  if (size <= kMaxArtifactContentBytes) return std::nullopt;
  return std::string(method) + ": content of " + std::to_string(size) +
         " bytes is larger than an artifact may hold (" + std::to_string(kMaxArtifactContentBytes) +
         " bytes)";
}

// The write operations below do not call this, so the check belongs to whoever offers the content,
// before the write.
void check_artifact_content_size(std::string_view method, uint64_t size) {
  if (auto refusal = artifact_content_refusal(method, size))
    throw dispatch::CallFailure::message(*refusal);
}

std::vector<uint8_t> decode_content_base64(std::string_view method, std::string_view text) {
  // Works from the text length, so oversized content is refused before memory is spent on decoding
  // it. Dividing first keeps the product from overflowing and ignores an incomplete last group: 8
  // and 10 characters both count as 6 bytes. Padding counts as data, so "QQ==" counts as 3 bytes
  // though it decodes to 1.
  check_artifact_content_size(method, text.size() / 4 * 3);
  return crypto::base64_decode(text);
}

// ---- shared functions
// ----------------------------------------------------------------------------

ArtifactRecord artifact_record_from_row(const ArtifactRow& row) {
  ArtifactRecord record;
  const std::string_view inputs = json::trim_ascii_space(row.inputs);
  if (!inputs.empty()) {
    // Rethrown as an SdkError that holds the original, so callers meet the kit's error type and
    // not the parser's.
    try {
      record.inputs = json::read_document(inputs, json::Input::Text, json::deserialize_vec_string);
    } catch (const json::Error&) {
      throw SdkError::wrap(SdkErrorKind::Json, std::current_exception());
    }
  }
  // Throws on an unknown text, so a single such row fails a whole query, not just its own record.
  record.provenance = sdk::parse_artifact_provenance(row.provenance);
  record.id = row.id;
  record.notebook_id = row.notebook_id;
  record.type = row.artifact_type;
  record.mime_type = row.mime_type;
  record.created_at = row.created_at;
  record.schema_id = row.schema_id;
  record.parent_id = row.parent_id;
  return record;
}

std::vector<ArtifactRow> query_artifacts_by_type(NotebookDb& db, std::string_view notebook_id,
                                                 std::string_view type) {
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = std::string(notebook_id);
  filter.artifact_type = std::string(type);
  return db.query_artifacts(filter);
}

void store_new_artifact(NotebookDb& db, const ArtifactRow& row, std::span<const uint8_t> content,
                        std::span<const NewArtifactRef> refs) {
  // With Keep a taken id is no error, and as nothing is returned the caller cannot tell whether
  // the row was written. save_notebook_artifact passes Fail for the opposite behaviour.
  db.insert_new_artifact({row, content, refs}, notebook_file::ExistingArtifact::Keep);
}

// Keeps the row order within each key, which first_ref_value relies on: rows (tag, a), (name, x),
// (tag, b) give name: [x] and tag: [a, b].
ArtifactRefMap group_refs_by_key(std::span<const notebook_file::ArtifactRefRow> rows) {
  ArtifactRefMap grouped;
  for (const auto& row : rows) grouped[row.ref_key].push_back(row.ref_value);
  return grouped;
}

ArtifactRefMap group_artifact_refs(NotebookDb& db, std::string_view artifact_id) {
  return group_refs_by_key(db.select_artifact_refs(artifact_id));
}

std::vector<notebook_file::ArtifactRefRow> list_all_artifact_refs(NotebookDb& db) {
  return db.select_all_artifact_refs();
}

// The pointer leads into refs and is valid only while that map lives and the key's list is
// unchanged, so copy the value when the map is a temporary.
const std::string* first_ref_value(const ArtifactRefMap& refs, const std::string& key) {
  const auto found = refs.find(key);
  if (found == refs.end() || found->second.empty()) return nullptr;
  return &found->second.front();
}

namespace {

// Accepts digits only: a sign, a space or an empty text gives none, while leading zeros are fine
// ("007" is 7).
std::optional<uint64_t> read_decimal(std::string_view digits, uint64_t max) {
  if (digits.empty()) return std::nullopt;
  uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests number * 10 + digit <= max without computing it, since the product could overflow.
    // With max 4294967295 and number 429496729, digit 5 passes (the bound is 429496729) and digit
    // 6 fails (429496728). The max must be at least 9, or max - digit would wrap.
    if (number > (max - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace

std::optional<uint64_t> unsigned_ref(const ArtifactRefMap& refs, const std::string& key,
                                     uint64_t max) {
  const std::string* value = first_ref_value(refs, key);
  if (value == nullptr) return std::nullopt;
  std::string_view digits = *value;
  // Drops one sign at most: "++5" and "-5" still hold a sign when they reach read_decimal and give
  // none, as does "+" alone, which leaves no digits.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return read_decimal(digits, max);
}

std::optional<int64_t> signed_ref(const ArtifactRefMap& refs, const std::string& key) {
  const std::string* value = first_ref_value(refs, key);
  if (value == nullptr) return std::nullopt;
  std::string_view digits = *value;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The negative side reaches one further: 9223372036854775808 is accepted after a "-" but not
  // without it.
  const std::optional<uint64_t> magnitude = read_decimal(digits, negative ? kMax + 1 : kMax);
  if (!magnitude) return std::nullopt;
  // The magnitude of the smallest value does not fit int64_t, so it cannot be cast and then
  // negated; it is returned directly.
  if (negative)
    return *magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                  : -static_cast<int64_t>(*magnitude);
  return static_cast<int64_t>(*magnitude);
}

// ---- kit operations
// ------------------------------------------------------------------------------

std::vector<ArtifactRecord> list_notebook_artifacts(const NotebookHandle& notebook) {
  return query_notebook_artifacts(notebook, ArtifactQuery{});
}

std::vector<ArtifactRecord> query_notebook_artifacts(const NotebookHandle& notebook,
                                                     const ArtifactQuery& query) {
  if (query.notebook_id && *query.notebook_id != notebook.notebook_id) return {};
  NotebookDb db = resolve_notebook_ref(notebook);
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = notebook.notebook_id;
  if (query.provenance) filter.provenance = std::string(sdk::to_text(*query.provenance));
  filter.artifact_type = query.type;
  filter.parent_id = query.parent_id;
  filter.run_id = query.run_id;
  filter.display = query.display;
  const std::vector<ArtifactRow> rows = db.query_artifacts(filter);
  std::vector<ArtifactRecord> records;
  records.reserve(rows.size());
  // Every matching row is converted before the page is cut, so a row with unreadable inputs fails
  // the call even when it lies outside the requested page.
  for (const ArtifactRow& row : rows) records.push_back(artifact_record_from_row(row));
  return apply_page(std::move(records), query.page);
}

std::optional<ArtifactRecord> get_notebook_artifact(const NotebookItemHandle& artifact) {
  // The handle holds its kit by pointer, and this and the other item operations dereference it
  // unchecked, so it must point to a living kit.
  NotebookDb db = resolve_notebook_ref(*artifact.kit, artifact.notebook_id);
  const auto row = db.select_artifact(artifact.item_id);
  if (!row) return std::nullopt;
  return artifact_record_from_row(*row);
}

std::optional<std::vector<uint8_t>> get_artifact_bytes(const NotebookItemHandle& artifact) {
  NotebookDb db = resolve_notebook_ref(*artifact.kit, artifact.notebook_id);
  return db.read_artifact_content(artifact.item_id);
}

// No content and empty content stay apart: the first gives none, the second an empty text.
std::optional<std::string> get_artifact_text(const NotebookItemHandle& artifact) {
  std::optional<std::vector<uint8_t>> bytes = get_artifact_bytes(artifact);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  json::check_utf8(text);
  return text;
}

ArtifactRecord save_notebook_artifact(const NotebookHandle& notebook, SaveArtifactInput input,
                                      platform::Env& env) {
  ArtifactRow row;
  row.id = input.id ? *input.id : env.new_uuid();
  NotebookDb db = resolve_notebook_ref(notebook);
  row.notebook_id = notebook.notebook_id;
  row.provenance = std::string(sdk::to_text(input.provenance));
  row.artifact_type = input.type;
  row.mime_type = input.mime_type;
  row.inputs = inputs_json(input.inputs);
  // A given creation time is stored as it stands. Documents are later ordered by comparing these
  // texts, so it should have the same form as the generated one.
  row.created_at = input.created_at ? *input.created_at : platform::format_utc_millis(env.now());
  row.schema_id = input.schema_id;
  row.parent_id = input.parent_id;
  // The typed raw references when given (nulls dropped), else the references as written.
  const std::vector<NewArtifactRef> refs =
      input.raw_refs ? typed_refs(*input.raw_refs) : written_refs(input.refs);
  notebook_file::NewArtifact artifact{row, std::nullopt, refs};
  // Content that is present but empty becomes an empty span, distinct from the nullopt that means
  // none. The span borrows from input, which must stay unchanged until the insert is done.
  if (input.content) artifact.content = std::span<const uint8_t>(*input.content);
  // All or nothing: a save cut short leaves no row without its content or references, so it
  // can be made again with the same id.
  db.insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
  // Built from the row in memory, not read back from the store. It parses the provenance and
  // inputs texts produced above.
  return artifact_record_from_row(row);
}

void replace_notebook_artifact_content(const NotebookItemHandle& artifact,
                                       std::span<const uint8_t> content) {
  NotebookDb db = resolve_notebook_ref(*artifact.kit, artifact.notebook_id);
  db.update_artifact_content(artifact.item_id, content);
}

void delete_notebook_artifact(const NotebookItemHandle& artifact) {
  NotebookDb db = resolve_notebook_ref(*artifact.kit, artifact.notebook_id);
  // Follows parent links downwards: deleting a document's text artifact takes its "document-page"
  // artifacts along, but not the staged PDF, whose parent is the uploaded file.
  db.delete_artifact_subtree(artifact.item_id);
}

ArtifactRefMap get_notebook_artifact_refs(const NotebookItemHandle& artifact) {
  NotebookDb db = resolve_notebook_ref(*artifact.kit, artifact.notebook_id);
  return group_artifact_refs(db, artifact.item_id);
}

NotebookRefMap all_notebook_artifact_refs(const NotebookHandle& notebook) {
  NotebookDb db = resolve_notebook_ref(notebook);
  NotebookRefMap grouped;
  // One read covers the whole notebook, instead of a query per artifact. An artifact without
  // references gets no entry, so look ids up with find and treat a miss as no references.
  for (const auto& row : list_all_artifact_refs(db)) {
    grouped[row.artifact_id][row.ref_key].push_back(row.ref_value);
  }
  return grouped;
}

void set_notebook_artifact_refs(const NotebookItemHandle& artifact,
                                std::span<const ArtifactRefWriteInput> refs) {
  NotebookDb db = resolve_notebook_ref(*artifact.kit, artifact.notebook_id);
  db.rewrite_artifact_refs(artifact.item_id, written_refs(refs));
}

void set_notebook_artifact_raw_refs(const NotebookItemHandle& artifact,
                                    std::span<const RawArtifactRef> refs) {
  NotebookDb db = resolve_notebook_ref(*artifact.kit, artifact.notebook_id);
  // Nulls are dropped before the rewrite, so a list holding nothing but nulls clears the
  // artifact's references just as an empty one does.
  db.rewrite_artifact_refs(artifact.item_id, typed_refs(refs));
}

void append_notebook_artifact_ref(const NotebookItemHandle& artifact,
                                  const ArtifactRefWriteInput& ref) {
  NotebookDb db = resolve_notebook_ref(*artifact.kit, artifact.notebook_id);
  // Adds to the key's values without replacing them, so first_ref_value goes on returning the
  // older value. To change a key that holds one value, use set_notebook_artifact_ref_values.
  db.append_artifact_ref(artifact.item_id, ref.ref_key, ref.ref_value, ref.ref_type);
}

void append_notebook_artifact_raw_ref(const NotebookItemHandle& artifact, std::string_view key,
                                      const json::Value& value) {
  // Typed before the notebook is resolved, so with a null value even a handle that would not
  // resolve raises no error.
  const std::optional<notebook_file::RefValue> typed = notebook_file::json_to_ref_value(value);
  if (!typed) return;
  NotebookDb db = resolve_notebook_ref(*artifact.kit, artifact.notebook_id);
  db.append_artifact_ref(artifact.item_id, key, typed->value, typed->type);
}

void set_notebook_artifact_ref_values(const NotebookItemHandle& artifact,
                                      const ArtifactRefValuesInput& input) {
  NotebookDb db = resolve_notebook_ref(*artifact.kit, artifact.notebook_id);
  // All the values share the one ref_type, and references under other keys stay as they are.
  db.replace_artifact_refs(artifact.item_id, input.ref_key, input.values, input.ref_type);
}

std::optional<TypedContent> resolve_notebook_artifact_url(const NotebookHandle& notebook,
                                                          std::string_view url) {
  NotebookDb db = resolve_notebook_ref(notebook);
  // The notebook is resolved first, so a handle error is reported ahead of a malformed address.
  // The id is a view, not a copy; the text behind url has to live until both lookups are done.
  const std::string_view id = notebook_file::parse_artifact_url(url);
  const auto row = db.select_artifact(id);
  if (!row) return std::nullopt;
  // The row supplies only the MIME type; the bytes are a separate read, and either one missing
  // gives none.
  std::optional<std::vector<uint8_t>> content = db.read_artifact_content(id);
  if (!content) return std::nullopt;
  return TypedContent{row->mime_type, std::move(*content)};
}

}  // namespace norva::notebooks
