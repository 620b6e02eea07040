/*
 * Gives scripts a reading view of their notebook: its identity, request payload, uploads and
 * artifacts, plus catalog report templates rendered against a script value. The bodies take the
 * notebook's ids and sealed specs from the bound run state and ask the host for the rest, except
 * the request payload, which comes from a primitive. Results reach the script as strings, None or
 * converted JSON. The spec builders attach these bodies to both modern and legacy names.
 */
#include "norva-dalvo/src/modules/notebook.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norva-catalog/src/catalog_host.hpp"
#include "norva-dalvo/src/bridges/primitives.hpp"
#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/member.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-reports/src/report_templates.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;
using sl::ParamType;

// The upload that norva.notebook.request() reads; uploads.list leaves it out.
constexpr std::string_view kRequestPayload = "application.json";

sl::Value notebook_id_member(sl::Thread& thread) {
  return sl::new_string(sl::heap_of(thread), member_run_state().run.notebook_id);
}

sl::Value notebook_name_member(sl::Thread& thread) {
  const std::optional<std::string>& name = member_run_state().run.notebook_name;
  // Only a missing name becomes None; a name that is present but empty is returned as an empty
  // string.
  return name ? sl::new_string(sl::heap_of(thread), *name) : sl::Value::none();
}

// Goes through the `read_payload` primitive with an empty argument object, so the script cannot
// choose what is read.
sl::Value request_member(sl::Thread& thread) {
  return json_to_value(thread, call_primitive("read_payload", json::Value::object()));
}

sl::Value uploads_member(sl::Thread& thread) {
  DalvoRunState& state = member_run_state();
  const std::vector<notebooks::StagedFileEntry> uploads =
      host_call(state, [&](chat::ChatHost& host, std::stop_token stop) {
        return host.service<notebooks::DocumentHost>().host_list_staged_files(state.run.notebook_id,
                                                                              std::move(stop));
      });
  json::Value::Array out;
  for (const notebooks::StagedFileEntry& upload : uploads) {
    // Entries without a name are dropped, and so is the payload, which scripts get from the
    // request member. The comparison is exact, so "Application.json" would still be listed.
    if (upload.file_name.empty() || upload.file_name == kRequestPayload) continue;
    out.emplace_back(
        json::Value::Object{{"filename", json::Value(upload.file_name)},
                            {"typeDetected", json::Value(detected_upload_type(upload.mime_type))}});
  }
  return json_to_value(thread, json::Value(std::move(out)));
}

// Looks in two places in order: the specs sealed for this run, then the latest artifact stored on
// the host.
sl::Value artifact_member(sl::Thread& thread, std::string_view type) {
  DalvoRunState& state = member_run_state();
  // A sealed spec wins over a stored artifact of the same type and is already JSON, so the host is
  // not asked at all.
  if (const auto it = state.run.sealed_specs->find(type); it != state.run.sealed_specs->end()) {
    return json_to_value(thread, it->second);
  }
  const std::optional<std::string> text = host_call(state, [&](chat::ChatHost& host,
                                                               std::stop_token stop) {
    // Uses `artifact_notebook_id`, a separate field from the `notebook_id` that uploads are listed
    // from. Swapping them would look for artifacts under the wrong id whenever the two differ.
    return host.host_latest_artifact_text(state.run.artifact_notebook_id, type, std::move(stop));
  });
  if (!text) return sl::Value::none();
  // Only a JSON error is turned into None. Failures of the host call happen outside this block and
  // reach the script.
  try {
    return json_to_value(thread, json::parse(*text));
  } catch (const json::Error&) {
    return sl::Value::none();  // content that is not JSON reads as nothing
  }
}

sl::Value render_member(sl::Thread& thread, std::string_view template_id, const sl::Value& ctx) {
  // Converted before the host is asked, so a `ctx` without a JSON form fails even when the
  // template does not exist.
  const json::Value context = value_to_json(thread, ctx);
  DalvoRunState& state = member_run_state();
  const std::optional<std::string> source = host_call(state, [&](chat::ChatHost& host,
                                                                 std::stop_token stop) {
    return host.service<catalog::CatalogHost>().host_report_template(template_id, std::move(stop));
  });
  // None means the host has no such template; one with an empty source is still rendered.
  if (!source) return sl::Value::none();
  return sl::new_string(sl::heap_of(thread), reports::render_report_template(*source, context));
}

// A member without parameters.
template <class Body>
std::shared_ptr<const sl::NativeSpec> bare(std::string name, std::string_view doc, Body body) {
  // The body is stored by value, because the member is kept in a table long after this call
  // returns.
  return make_member(std::move(name), doc, {},
                     [body](sl::Thread& thread, const sl::Arguments&) { return body(thread); });
}

// The parameter name is passed in because the two tables differ: the modern member declares
// `type`, the legacy one `artifact_type`.
std::shared_ptr<const sl::NativeSpec> artifact_spec(std::string name, std::string parameter,
                                                    std::string_view doc) {
  return make_member(std::move(name), doc, {required_param(std::move(parameter), ParamType::Str)},
                     [](sl::Thread& thread, const sl::Arguments& args) {
                       return artifact_member(thread, args.str(0));
                     });
}

std::shared_ptr<const sl::NativeSpec> render_spec(std::string name, std::string_view doc) {
  // `ctx` is declared without a type, so the conversion to JSON is what decides which values are
  // accepted.
  return make_member(std::move(name), doc,
                     {required_param("template_id", ParamType::Str), required_param("ctx")},
                     [](sl::Thread& thread, const sl::Arguments& args) {
                       return render_member(thread, args.str(0), args[1]);
                     });
}

}  // namespace

// The PDF test needs the whole text to match, so "application/pdf; x=1" comes back unchanged,
// while "image/png" gives "image". In the last case the result is a view of the argument, so the
// caller must keep that text alive while using it.
std::string_view detected_upload_type(std::string_view mime_type) {
  if (mime_type == "application/pdf") return "document";
  if (mime_type.starts_with("image/")) return "image";
  return mime_type;
}

MemberTable notebook_member_table() {
  return {
      bare("norva.notebook.id", "The id of the notebook this run reads from.", notebook_id_member),
      bare("norva.notebook.name",
           "The notebook's display name, or `None`. Evidence, not decoration: a core that "
           "writes\n"
           "the account number into the folder name puts it nowhere else.",
           notebook_name_member),
      bare("norva.notebook.request",
           "The uploaded request payload: the decision rules and known structured values.",
           request_member),
  };
}

MemberTable uploads_member_table() {
  return {bare("norva.notebook.uploads.list", "Every upload as `[{filename, typeDetected}]`.",
               uploads_member)};
}

MemberTable artifacts_member_table() {
  return {artifact_spec("norva.notebook.artifacts.get", "type",
                        "An artifact by type: the sealed spec first, then the latest in the "
                        "notebook. Absent \u2192 `None`.")};
}

MemberTable templates_member_table() {
  return {render_spec("norva.catalog.templates.render",
                      "An HQ-authored report template rendered against `ctx`, or `None` when "
                      "the catalog\n"
                      "carries no such template.")};
}

// The request member has no row here, so it can be reached only by its modern name. `documents`
// lists uploaded files, not the classified documents.
MemberTable notebook_legacy_rows() {
  return {
      artifact_spec("artifact", "artifact_type",
                    "Older name of `norva.notebook.artifacts.get(type)`."),
      bare("documents", "Older name of `norva.notebook.uploads.list()`.", uploads_member),
      render_spec("render_report",
                  "Older name of `norva.catalog.templates.render(template_id, ctx)`."),
      bare("notebook_id", "Older name of `norva.notebook.id()`.", notebook_id_member),
      bare("notebook_name", "Older name of `norva.notebook.name()`.", notebook_name_member),
  };
}

}  // namespace norva::dalvo
