#include "norva-notebooks/src/artifacts/family.hpp"

#include <fmt/format.h>

#include "norva-crypto/src/error.hpp"
#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/artifacts/document_files.hpp"
#include "norva-notebooks/src/artifacts/documents.hpp"
#include "norva-notebooks/src/artifacts/facade.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-processing/src/sheet_preview.hpp"

namespace norva::notebooks {

namespace {

using dispatch::Call;
using dispatch::CallFailure;
using dispatch::reply;
using dispatch::reply_null;
using json::parse_params;

NotebookHandle notebook(Call& call, const std::string& notebook_id) {
  return bind_notebook_handle(call.kit, notebook_id);
}
NotebookItemHandle item(Call& call, const std::string& notebook_id, const std::string& item_id) {
  return item_handle(notebook(call, notebook_id), item_id);
}

std::string reply_bytes(const std::optional<std::vector<uint8_t>>& bytes) {
  if (!bytes) return reply_null();
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (uint8_t byte : *bytes) w.u64_value(byte);
  w.end_array();
  return out;
}

void write_ref_map(json::Writer& w, const ArtifactRefMap& refs) {
  w.begin_object();
  for (const auto& [key, values] : refs) {
    w.key(key);
    w.begin_array();
    for (const std::string& value : values) w.string_value(value);
    w.end_array();
  }
  w.end_object();
}

// ---- artifacts.* -----------------------------------------------------------------------------

std::string list(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  return reply(list_notebook_artifacts(notebook(call, p.notebook_id)));
}

std::string query(Call& call) {
  auto p = parse_params<ArtifactQueryParams>(call.params);
  return reply(query_notebook_artifacts(notebook(call, p.notebook_id), p.query));
}

std::string get(Call& call) {
  auto p = parse_params<ArtifactIdParams>(call.params);
  return reply(get_notebook_artifact(item(call, p.notebook_id, p.artifact_id)));
}

std::string text(Call& call) {
  auto p = parse_params<ArtifactIdParams>(call.params);
  return reply(get_artifact_text(item(call, p.notebook_id, p.artifact_id)));
}

std::string bytes(Call& call) {
  auto p = parse_params<ArtifactIdParams>(call.params);
  return reply_bytes(get_artifact_bytes(item(call, p.notebook_id, p.artifact_id)));
}

// The data rows a sheet preview shows at most.
constexpr size_t kPreviewRows = 5000;

std::string xlsx_sheets(Call& call) {
  auto p = parse_params<ArtifactIdParams>(call.params);
  const std::optional<std::vector<uint8_t>> content =
      get_artifact_bytes(item(call, p.notebook_id, p.artifact_id));
  if (!content) return reply_null();
  try {
    // Reading a whole workbook may take a while: the blocking pool does it.
    return reply(
        dispatch::run_blocking([&] { return processing::preview_sheets(*content, kPreviewRows); }));
  } catch (const processing::SheetPreviewError& error) {
    throw CallFailure::message(error.what());
  } catch (const dispatch::BlockingTaskError& error) {
    throw CallFailure::message(fmt::format("artifacts.xlsxSheets: {}", error.what()));
  }
}

std::string save(Call& call) {
  auto p = parse_params<SaveArtifactParams>(call.params);
  if (p.content_base64) {
    try {
      p.input.content = decode_content_base64("artifacts.save", *p.content_base64);
    } catch (const crypto::Base64Error& error) {
      throw CallFailure::message(
          fmt::format("artifacts.save: base64 decode failed: {}", error.what()));
    }
  }
  if (p.input.content) check_artifact_content_size("artifacts.save", p.input.content->size());
  return json::to_json(
      save_notebook_artifact(notebook(call, p.notebook_id), std::move(p.input), call.kit.env()));
}

std::string update_content(Call& call) {
  auto p = parse_params<UpdateArtifactContentParams>(call.params);
  check_artifact_content_size("artifacts.updateContent", p.content.size());
  replace_notebook_artifact_content(item(call, p.notebook_id, p.artifact_id), p.content);
  return reply_null();
}

std::string delete_artifact(Call& call) {
  auto p = parse_params<ArtifactIdParams>(call.params);
  delete_notebook_artifact(item(call, p.notebook_id, p.artifact_id));
  return reply_null();
}

std::string refs(Call& call) {
  auto p = parse_params<ArtifactIdParams>(call.params);
  std::string out;
  json::Writer w(out);
  write_ref_map(w, get_notebook_artifact_refs(item(call, p.notebook_id, p.artifact_id)));
  return out;
}

std::string all_refs(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  for (const auto& [artifact_id, artifact_refs] :
       all_notebook_artifact_refs(notebook(call, p.notebook_id))) {
    w.key(artifact_id);
    write_ref_map(w, artifact_refs);
  }
  w.end_object();
  return out;
}

std::string set_refs(Call& call) {
  auto p = parse_params<SetArtifactRefsParams>(call.params);
  set_notebook_artifact_refs(item(call, p.notebook_id, p.artifact_id), p.refs);
  return reply_null();
}

std::string set_raw_refs(Call& call) {
  auto p = parse_params<SetArtifactRawRefsParams>(call.params);
  set_notebook_artifact_raw_refs(item(call, p.notebook_id, p.artifact_id), p.refs);
  return reply_null();
}

std::string append_ref(Call& call) {
  auto p = parse_params<AppendArtifactRefParams>(call.params);
  append_notebook_artifact_ref(item(call, p.notebook_id, p.artifact_id), p.ref);
  return reply_null();
}

std::string append_raw_ref(Call& call) {
  auto p = parse_params<AppendArtifactRawRefParams>(call.params);
  append_notebook_artifact_raw_ref(item(call, p.notebook_id, p.artifact_id), p.ref_key, p.value);
  return reply_null();
}

std::string set_ref_values(Call& call) {
  auto p = parse_params<SetArtifactRefValuesParams>(call.params);
  set_notebook_artifact_ref_values(item(call, p.notebook_id, p.artifact_id), p.input);
  return reply_null();
}

std::string resolve_url(Call& call) {
  auto p = parse_params<ResolveArtifactUrlParams>(call.params);
  return reply(resolve_notebook_artifact_url(notebook(call, p.notebook_id), p.url));
}

// ---- byte routes ------------------------------------------------------------------------------

std::optional<dispatch::BytesReply> bytes_of(Call& call) {
  auto p = parse_params<ArtifactIdParams>(call.params);
  std::optional<std::vector<uint8_t>> content =
      get_artifact_bytes(item(call, p.notebook_id, p.artifact_id));
  if (!content) return std::nullopt;
  return dispatch::BytesReply{"{}", std::move(*content)};
}

std::optional<dispatch::BytesReply> bytes_of_url(Call& call) {
  auto p = parse_params<ResolveArtifactUrlParams>(call.params);
  std::optional<TypedContent> content =
      resolve_notebook_artifact_url(notebook(call, p.notebook_id), p.url);
  if (!content) return std::nullopt;
  std::string meta;
  json::Writer w(meta);
  w.begin_object();
  w.key("mimeType");
  w.string_value(content->mime_type);
  w.end_object();
  return dispatch::BytesReply{std::move(meta), std::move(content->content)};
}

std::string update_content_from_buffer(Call& call) {
  auto p = parse_params<ArtifactIdParams>(call.params);
  // The caller's bytes, read in place.
  const std::span<const uint8_t> content =
      call.payload != nullptr ? call.payload->bytes() : std::span<const uint8_t>();
  check_artifact_content_size("artifacts.updateContent", content.size());
  replace_notebook_artifact_content(item(call, p.notebook_id, p.artifact_id), content);
  return reply_null();
}

// ---- documents.* -------------------------------------------------------------------------------

std::string documents_list(Call& call) {
  auto p = parse_params<NotebookIdParams>(call.params);
  return reply(list_notebook_documents(notebook(call, p.notebook_id), DocumentQuery{}));
}

std::string documents_query(Call& call) {
  auto p = parse_params<DocumentQueryParams>(call.params);
  return reply(list_notebook_documents(notebook(call, p.notebook_id), p.query));
}

std::string documents_get(Call& call) {
  auto p = parse_params<DocumentIdParams>(call.params);
  notebook_file::NotebookDb db = resolve_notebook_ref(notebook(call, p.notebook_id));
  return reply(get_document(db, p.document_id));
}

constexpr dispatch::Method kArtifactsMethods[] = {
    {"artifacts.list", list},
    {"artifacts.query", query},
    {"artifacts.get", get},
    {"artifacts.text", text},
    {"artifacts.bytes", bytes},
    {"artifacts.xlsxSheets", xlsx_sheets},
    {"artifacts.save", save},
    {"artifacts.updateContent", update_content},
    {"artifacts.delete", delete_artifact},
    {"artifacts.refs", refs},
    {"artifacts.allRefs", all_refs},
    {"artifacts.setRefs", set_refs},
    {"artifacts.setRawRefs", set_raw_refs},
    {"artifacts.appendRef", append_ref},
    {"artifacts.appendRawRef", append_raw_ref},
    {"artifacts.setRefValues", set_ref_values},
    {"artifacts.resolveUrl", resolve_url},
};

constexpr dispatch::BytesMethod kArtifactsBytesMethods[] = {
    {"artifacts.bytes", bytes_of},
    {"artifacts.resolveUrl", bytes_of_url},
};

constexpr dispatch::Method kArtifactsWithBytesMethods[] = {
    {"artifacts.updateContent", update_content_from_buffer},
};

constexpr dispatch::Method kDocumentsMethods[] = {
    {"documents.list", documents_list},
    {"documents.query", documents_query},
    {"documents.get", documents_get},
    {"documents.file", documents_file},
    {"documents.pageImages", documents_page_images},
    {"documents.image", documents_image},
};

}  // namespace

const dispatch::FamilyTable kArtifactsFamily{.name = "artifacts",
                                             .json = kArtifactsMethods,
                                             .bytes = kArtifactsBytesMethods,
                                             .with_bytes = kArtifactsWithBytesMethods,
                                             .translate = translate_notebook_errors};
const dispatch::FamilyTable kDocumentsFamily{
    .name = "documents", .json = kDocumentsMethods, .translate = translate_notebook_errors};

}  // namespace norva::notebooks
