/*
 * Connects the wire names of the context methods to the operations behind them. A handler turns
 * the call's JSON text into a typed record, hands its fields to the facade or to a file function,
 * and returns the result as reply text. Handlers keep no state between calls; what they need comes
 * from the call's kit, parameters and payload. The two tables near the end decide which handler a
 * name reaches and whether it comes with file bytes, and kContextFamily joins them with the
 * translation of store errors, so handlers let those errors escape.
 */
#include "norva-context-data/src/family.hpp"

#include <fmt/format.h>

#include <utility>

#include "norva-context-data/src/facade.hpp"
#include "norva-context-data/src/file_import.hpp"
#include "norva-context-data/src/records.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-json/src/record.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::context_data {

namespace {

using dispatch::Call;
using dispatch::reply;
using json::parse_params;

// Built anew for each use from the kit that the call carries, so no handler holds a facade from
// one call to the next.
ContextFacade facade(Call& call) { return kit_facade(call.kit); }

std::string list_sources(Call& call) { return reply(facade(call).list_sources()); }

std::string get_source(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  return reply(facade(call).get_source(p.id));
}

std::string get_source_by_name(Call& call) {
  const auto p = parse_params<NameParams>(call.params);
  return reply(facade(call).find_source_by_name(p.name));
}

std::string create_source(Call& call) {
  const auto p = parse_params<InputParams>(call.params);
  return reply(facade(call).create_source(p.input));
}

std::string create_source_with_rows(Call& call) {
  const auto p = parse_params<CreateWithRowsParams>(call.params);
  return reply(facade(call).create_source_with_rows(p.input, p.rows));
}

std::string update_source(Call& call) {
  const auto p = parse_params<UpdateSourceParams>(call.params);
  return reply(facade(call).update_source(p.id, p.update));
}

// The reply is null whenever the facade returns normally, so it doesn't tell the caller whether
// the id named a source.
std::string delete_source(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  facade(call).delete_source(p.id);
  return dispatch::reply_null();
}

std::string replace_source(Call& call) {
  const auto p = parse_params<ReplaceSourceParams>(call.params);
  return reply(facade(call).replace_source(p.id, p.input));
}

// The parameters are not const here because the content type is moved out of them into the facade
// call.
std::string import_blob(Call& call) {
  auto p = parse_params<ImportBlobParams>(call.params);
  std::vector<uint8_t> content;
  // The decoder's error becomes a call failure here, with its reason in the message, because the
  // family's translation at the end names the store's error and not this one.
  try {
    content = crypto::base64_decode(p.content_base64);
  } catch (const crypto::Base64Error& e) {
    throw dispatch::CallFailure::message(fmt::format("invalid base64 content: {}", e.what()));
  }
  return reply(facade(call).import_blob(p.name, p.description.value_or(""), p.file_name,
                                        std::move(content), std::move(p.content_type)));
}

// Missing content answers null rather than an empty blob, so a stored file of zero bytes can still
// be told apart from no file.
std::string read_blob(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  std::optional<context::StoredContent> content = facade(call).read_blob(p.id);
  if (!content) return dispatch::reply_null();
  ContextBlob blob;
  blob.content_base64 = crypto::base64_encode(content->bytes);
  blob.content_type = std::move(content->content_type);
  // The size counts the stored bytes, not the base64 text: 3 bytes give a size of 3 beside 4
  // characters of text.
  blob.size = content->bytes.size();
  return reply(blob);
}

std::string undo_replace(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  return reply(facade(call).undo_replace(p.id));
}

std::string redo_replace(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  return reply(facade(call).redo_replace(p.id));
}

std::string source_history(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  return reply(facade(call).source_history(p.id));
}

std::string get_row(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  return reply(facade(call).get_row(p.id));
}

std::string update_row(Call& call) {
  const auto p = parse_params<UpdateRowParams>(call.params);
  return reply(facade(call).update_row(p.id, p.update));
}

std::string delete_row(Call& call) {
  const auto p = parse_params<IdParams>(call.params);
  facade(call).delete_row(p.id);
  return dispatch::reply_null();
}

std::string list_rows_for_source(Call& call) {
  const auto p = parse_params<SourceIdParams>(call.params);
  return reply(facade(call).list_rows_for_source(p.source_id));
}

// Unlike delete_row, this passes the facade's result on to the caller.
std::string delete_rows_for_source(Call& call) {
  const auto p = parse_params<SourceIdParams>(call.params);
  return reply(facade(call).delete_rows_for_source(p.source_id));
}

std::string row_count(Call& call) {
  const auto p = parse_params<SourceIdParams>(call.params);
  return reply(facade(call).row_count(p.source_id));
}

// Limit and offset go to the facade as they were parsed; no range is applied to them here.
std::string rows_page(Call& call) {
  const auto p = parse_params<RowsPageParams>(call.params);
  return reply(facade(call).read_rows_page(p.source_id, p.limit, p.offset));
}

std::string search_rows(Call& call) {
  const auto p = parse_params<SearchRowsParams>(call.params);
  return reply(facade(call).search_rows(p.source_id, p.query, p.limit, p.offset));
}

std::string query_by_key(Call& call) {
  const auto p = parse_params<QueryByKeyParams>(call.params);
  return reply(facade(call).query_by_key(p.source_id, p.key_value));
}

std::string import_rows(Call& call) {
  const auto p = parse_params<ContextRowsParams>(call.params);
  return reply(facade(call).import_rows(p.source_id, p.rows, p.key_columns));
}

std::string replace_rows(Call& call) {
  const auto p = parse_params<ContextRowsParams>(call.params);
  return reply(facade(call).replace_rows(p.source_id, p.rows, p.key_columns));
}

// A call without a payload gives an empty span, so the file functions see it just as they see an
// empty file. The span is a view that owns nothing, so it must be used while the call is alive.
std::span<const uint8_t> payload(const Call& call) {
  if (call.payload == nullptr) return {};
  return call.payload->bytes();
}

// The qualified name below picks the namespace's function over this handler of the same name. The
// outcome may be an import or a refusal, so it goes through file_outcome_json instead of reply.
std::string import_file(Call& call) {
  const auto p = parse_params<ImportFileParams>(call.params);
  return file_outcome_json(
      context_data::import_file(call.kit, p.config, p.file_name, payload(call)));
}

std::string preview_file(Call& call) {
  const auto p = parse_params<FileParams>(call.params);
  return reply(context_data::preview_file(p, payload(call)));
}

// No outcome at all means null, while a refusal is an outcome and is written like a finished
// refresh.
std::string refresh_from_file(Call& call) {
  const auto p = parse_params<RefreshFileParams>(call.params);
  const std::optional<ContextFileOutcome> outcome =
      refresh_source(call.kit, p.id, p.file_name, payload(call));
  if (!outcome) return dispatch::reply_null();
  return file_outcome_json(*outcome);
}

// The handlers have internal linkage, so a new one can't be called until it is listed here or in
// the table below. The names are what callers send, so changing one breaks them.
constexpr dispatch::Method kJsonMethods[] = {
    {"context.listSources", list_sources},
    {"context.getSource", get_source},
    {"context.getSourceByName", get_source_by_name},
    {"context.createSource", create_source},
    {"context.createSourceWithRows", create_source_with_rows},
    {"context.updateSource", update_source},
    {"context.deleteSource", delete_source},
    {"context.replaceSource", replace_source},
    {"context.importBlob", import_blob},
    {"context.readBlob", read_blob},
    {"context.undoReplace", undo_replace},
    {"context.redoReplace", redo_replace},
    {"context.sourceHistory", source_history},
    {"context.getRow", get_row},
    {"context.updateRow", update_row},
    {"context.deleteRow", delete_row},
    {"context.listRowsForSource", list_rows_for_source},
    {"context.deleteRowsForSource", delete_rows_for_source},
    {"context.rowCount", row_count},
    {"context.rowsPage", rows_page},
    {"context.searchRows", search_rows},
    {"context.queryByKey", query_by_key},
    {"context.importRows", import_rows},
    {"context.replaceRows", replace_rows},
};

// These are the handlers that read the call's payload, which is why they stand apart from the
// plain JSON ones.
constexpr dispatch::Method kWithBytesMethods[] = {
    {"context.importFile", import_file},
    {"context.previewFile", preview_file},
    {"context.refreshFromFile", refresh_from_file},
};

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it a
// namespace-level const would be private to this file and other code could not link to it.
const dispatch::FamilyTable kContextFamily{
    .name = "context",
    .json = kJsonMethods,
    .with_bytes = kWithBytesMethods,
    .translate = dispatch::translate_errors<
        dispatch::Wraps<context::ContextStoreError, sdk::SdkErrorKind::Context>>,
};

}  // namespace norva::context_data
