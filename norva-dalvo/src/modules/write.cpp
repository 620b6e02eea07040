/*
 * Turns script values into stored artifacts. The member bodies convert or render their argument to
 * bytes and then go through store, the one place that checks the run's byte limit, builds the
 * references, calls the host and updates the run's byte count and artifact list. Rendering comes
 * before store, so a value that cannot be converted or typeset changes neither count nor list. The
 * spec builders tie argument positions to these bodies: an index given to args, labels_at or
 * type_or_report counts in that builder's parameter list, so reordering a list means changing its
 * indices too.
 */
#include "norva-dalvo/src/modules/write.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/member.hpp"
#include "norva-dalvo/src/modules/xlsx.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-reports/src/typst/typst_pdf.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;
using sl::ParamType;

constexpr std::string_view kXlsxMime =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view kDefaultReportType = "report";

// The `name` and `display` a call gave.
struct Labels {
  // A view, so a Labels must not outlive the argument it was read from. An empty name still counts
  // as given when the references are built.
  std::optional<std::string_view> name;
  // Left unset when the script gave nothing, because the presence of a name then decides; a plain
  // false would be taken as a request to hide.
  std::optional<bool> display;
};

// The positions are passed in because the builders place name and display differently: 2 and 3 for
// text and value members, 3 and 4 for file, 1 and 3 for xlsx, 2 and 4 for pdf.
Labels labels_at(const sl::Arguments& args, size_t name_at, size_t display_at) {
  Labels labels;
  if (args.given(name_at)) labels.name = args.str(name_at);
  if (args.given(display_at)) labels.display = args.flag(display_at);
  return labels;
}

std::string_view type_or_report(const sl::Arguments& args, size_t at) {
  return args.given(at) ? args.str(at) : kDefaultReportType;
}

chat::Bytes bytes_of(std::string_view text) { return chat::Bytes(text.begin(), text.end()); }

// How the host is asked to store the content.
enum class Route : uint8_t { Text, Bytes };

// Stores the artifact in the run's artifact notebook, records it and answers its id as a
// script string.
sl::Value store(sl::Thread& thread, std::string_view type, std::string_view mime,
                chat::Bytes content, const Labels& labels, Route route) {
  DalvoRunState& state = member_run_state();
  // Tested before the host call, so an oversized artifact is not sent. Reaching the limit exactly
  // is allowed: with a limit of 100 bytes and 60 written, 40 more pass and 41 fail.
  if (state.artifact_bytes + content.size() > state.max_artifact_bytes) {
    member_fail(fmt::format(
        "this artifact of {} bytes would take the run past the {} bytes of artifacts a run may "
        "write ({} written so far)",
        content.size(), state.max_artifact_bytes, state.artifact_bytes));
  }
  chat::ArtifactRefs refs =
      written_artifact_refs(type, labels.name, labels.display, state.run.run_id);
  const std::string& notebook = state.run.artifact_notebook_id;
  // Taken now because the callback below moves content away, after which its size can no longer be
  // relied on.
  const uint64_t content_size = content.size();
  // content and refs are captured by reference and moved into the host's arguments, so the
  // callback is good for a single run.
  std::string id = host_call(state, [&](chat::ChatHost& host, std::stop_token stop) {
    if (route == Route::Text) {
      return host.host_create_artifact(notebook,
                                       chat::NewArtifact{std::string(type), std::string(mime),
                                                         std::move(content), std::move(refs)},
                                       std::move(stop));
    }
    return host.host_create_artifact_from_parts(notebook, std::string(type), std::string(mime),
                                                std::move(content), std::move(refs),
                                                std::move(stop));
  });
  // Count and list change only after the host has returned an id. A failure thrown from host_call
  // skips both lines, so the limit is charged for stored artifacts alone.
  state.artifact_bytes += content_size;
  state.written_artifacts.emplace_back(id, std::string(type));
  return sl::new_string(sl::heap_of(thread), id);
}

sl::Value write_json(sl::Thread& thread, std::string_view type, const sl::Value& value,
                     const Labels& labels) {
  const std::string text = json::to_pretty_string(value_to_json(thread, value));
  return store(thread, type, "application/json", bytes_of(text), labels, Route::Text);
}

sl::Value write_markdown(sl::Thread& thread, std::string_view type, std::string_view text,
                         const Labels& labels) {
  return store(thread, type, "text/markdown", bytes_of(text), labels, Route::Text);
}

sl::Value write_xlsx(sl::Thread& thread, const sl::Value& sheets, std::string_view type,
                     const Labels& labels) {
  // The byte limit in store applies to the finished workbook, not to the sheets value it was
  // rendered from.
  std::vector<uint8_t> workbook = render_xlsx_workbook(value_to_json(thread, sheets));
  return store(thread, type, kXlsxMime, std::move(workbook), labels, Route::Bytes);
}

// The files a template is handed: each entry of `files` (file name -> artifact id, in key
// order) with the artifact's stored bytes. The first bad entry fails the call.
std::vector<reports::TypstFile> template_files(DalvoRunState& state, std::string_view caller,
                                               const json::Value& files) {
  // The files parameter is declared with ParamType::Any, so nothing has checked its shape before
  // this point.
  const json::Value::Object* entries = files.as_object();
  if (entries == nullptr) {
    member_fail(fmt::format("{} files must be a dict of file name -> artifact id", caller));
  }
  std::vector<reports::TypstFile> out;
  for (const json::Member& entry : *entries) {
    const std::string_view name = entry.first.view();
    // Name, then id, then fetch: a malformed entry costs no host call of its own, though the
    // entries before it have been fetched by then.
    if (!plain_file_name(name)) {
      member_fail(fmt::format("{} file name {} must be a plain file name like \"capture-1.png\"",
                              caller, json::debug_quoted(name)));
    }
    const json::String* id = entry.second.as_string();
    if (id == nullptr) {
      member_fail(fmt::format("{} files[{}] must be an artifact id string", caller,
                              json::debug_quoted(name)));
    }
    std::optional<chat::ArtifactContent> artifact = host_call(state, [&](chat::ChatHost& host,
                                                                         std::stop_token stop) {
      // This is the notebook that store writes to, so an id returned by an earlier write of the
      // same run can be handed to a template.
      return host.host_get_artifact(state.run.artifact_notebook_id, id->view(), std::move(stop));
    });
    if (!artifact) {
      member_fail(fmt::format("{} files[{}]: no artifact {} in this notebook", caller,
                              json::debug_quoted(name), id->view()));
    }
    out.push_back(reports::TypstFile{std::string(name), std::move(artifact->content)});
  }
  return out;
}

sl::Value write_pdf(sl::Thread& thread, std::string_view caller, std::string_view source,
                    const sl::Value& data, const std::optional<sl::Value>& files,
                    std::string_view type, const Labels& labels) {
  // Both script values are converted before an artifact is fetched, so a conversion error costs no
  // host call. Without files the typesetter gets an empty list.
  const json::Value inputs = value_to_json(thread, data);
  std::optional<json::Value> named;
  if (files) named = value_to_json(thread, *files);
  DalvoRunState& state = member_run_state();
  std::vector<reports::TypstFile> handed;
  if (named) handed = template_files(state, caller, *named);
  std::vector<uint8_t> pdf = reports::render_typst_pdf(source, inputs, handed);
  return store(thread, type, "application/pdf", std::move(pdf), labels, Route::Bytes);
}

sl::Value persist(sl::Thread& thread, std::string_view type, const sl::Value& value,
                  const Labels& labels) {
  // Converted once, then sorted by the result: persist("note", "hi") stores the two bytes hi as
  // text/markdown, and persist("note", 3) stores 3 as application/json. Going through write_json
  // for the second case would convert the value again.
  const json::Value converted = value_to_json(thread, value);
  if (const json::String* text = converted.as_string()) {
    return write_markdown(thread, type, text->view(), labels);
  }
  return store(thread, type, "application/json", bytes_of(json::to_pretty_string(converted)),
               labels, Route::Text);
}

// ---- parameter lists ----

sl::ParamSpec name_param() { return optional_param("name", ParamType::Str); }
sl::ParamSpec display_param() { return optional_param("display", ParamType::Bool); }

// (type, text, name=, display=): markdown and html.
std::shared_ptr<const sl::NativeSpec> text_spec(std::string name, std::string text_param,
                                                std::string mime, Route route,
                                                std::string_view doc) {
  // The closure owns mime because the member runs after this builder has returned. text_param only
  // sets the name scripts use for the second parameter; the body reads it by position.
  return make_member(
      std::move(name), doc,
      {required_param("type", ParamType::Str),
       required_param(std::move(text_param), ParamType::Str), name_param(), display_param()},
      [mime = std::move(mime), route](sl::Thread& thread, const sl::Arguments& args) {
        return store(thread, args.str(0), mime, bytes_of(args.str(1)), labels_at(args, 2, 3),
                     route);
      });
}

// (type, mime, content, name=, display=): file and emit.
std::shared_ptr<const sl::NativeSpec> file_spec(std::string name, std::string type_param,
                                                std::string mime_param, std::string_view doc) {
  return make_member(std::move(name), doc,
                     {required_param(std::move(type_param), ParamType::Str),
                      required_param(std::move(mime_param), ParamType::Str),
                      required_param("content", ParamType::Str), name_param(), display_param()},
                     [](sl::Thread& thread, const sl::Arguments& args) {
                       // The bytes route is taken whatever mime the script names, even for a text
                       // type.
                       return store(thread, args.str(0), args.str(1), bytes_of(args.str(2)),
                                    labels_at(args, 3, 4), Route::Bytes);
                     });
}

// (type, value, name=, display=): json and persist.
template <class Body>
std::shared_ptr<const sl::NativeSpec> value_spec(std::string name, std::string type_param,
                                                 std::string_view doc, Body body) {
  // body is taken by value: write_json or persist decays to a function pointer, which the closure
  // copies. A new body must accept thread, type, value and labels in that order.
  return make_member(std::move(name), doc,
                     {required_param(std::move(type_param), ParamType::Str),
                      required_param("value"), name_param(), display_param()},
                     [body](sl::Thread& thread, const sl::Arguments& args) {
                       return body(thread, args.str(0), args[1], labels_at(args, 2, 3));
                     });
}

// (sheets, name=, type=, display=): xlsx and render_xlsx.
std::shared_ptr<const sl::NativeSpec> xlsx_spec(std::string name, std::string sheets_param,
                                                std::string type_param, std::string_view doc) {
  // name comes before type here, so type is read at 2 and the labels at 1 and 3:
  // render_xlsx(sheets, "Q3", "summary") gives the name Q3 and the type summary.
  return make_member(std::move(name), doc,
                     {required_param(std::move(sheets_param)), name_param(),
                      optional_param(std::move(type_param), ParamType::Str), display_param()},
                     [](sl::Thread& thread, const sl::Arguments& args) {
                       return write_xlsx(thread, args[0], type_or_report(args, 2),
                                         labels_at(args, 1, 3));
                     });
}

// (template, data, name=, type=, display=, *, files=): pdf and render_pdf.
std::shared_ptr<const sl::NativeSpec> pdf_spec(std::string name, std::string type_param,
                                               std::string_view doc) {
  std::string caller = name;
  return make_member(std::move(name), doc,
                     {required_param("template", ParamType::Str), required_param("data"),
                      name_param(), optional_param(std::move(type_param), ParamType::Str),
                      display_param(), named_only_param("files", ParamType::Any, false)},
                     [caller = std::move(caller)](sl::Thread& thread, const sl::Arguments& args) {
                       std::optional<sl::Value> files;
                       // Left unset when files is not given, which tells write_pdf to skip the
                       // artifact lookups.
                       if (args.given(5)) files = args[5];
                       return write_pdf(thread, caller, args.str(0), args[1], files,
                                        type_or_report(args, 3), labels_at(args, 2, 4));
                     });
}

}  // namespace

chat::ArtifactRefs written_artifact_refs(std::string_view type,
                                         std::optional<std::string_view> name,
                                         std::optional<bool> display,
                                         const std::optional<std::string>& run_id) {
  chat::ArtifactRefs refs;
  refs.emplace_back("construct", std::string(type));
  if (name) {
    refs.emplace_back("label", std::string(*name));
    refs.emplace_back("name", std::string(*name));
  }
  // An explicit display wins over the default. A name alone gives card, a name with display=False
  // gives hidden, display=True without a name gives card, and neither gives hidden.
  refs.emplace_back("display", display.value_or(name.has_value()) ? "card" : "hidden");
  if (run_id) refs.emplace_back("run_id", *run_id);
  return refs;
}

bool plain_file_name(std::string_view name) {
  // Refusing a leading full stop also rules out "." and "..", which name directories.
  if (name.empty() || name.front() == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Where plain char is signed, a byte such as 0xC3 would be negative and count as less than
    // 0x20, so names with accented letters would be refused without this cast.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80) {
      return false;
    }
  }
  return true;
}

MemberTable write_member_table() {
  return {
      value_spec("norva.write.json", "type",
                 "Any value as a pretty JSON artifact. Returns the artifact id.", write_json),
      text_spec("norva.write.markdown", "text", "text/markdown", Route::Text,
                "Markdown text as an artifact."),
      text_spec("norva.write.html", "html", "text/html", Route::Bytes,
                "An HTML document as an artifact."),
      xlsx_spec("norva.write.xlsx", "sheets", "type",
                "`{\"sheets\": [{name, columns, rows}, \u2026]}` (or one sheet) as an `.xlsx` "
                "artifact."),
      pdf_spec("norva.write.pdf", "type",
               "Typst `template` with `data` (as `sys.inputs`) as a PDF artifact. `files` hands "
               "the\n"
               "template this notebook's artifacts by name, e.g. `{\"capture-1.png\": "
               "artifact_id}`."),
      file_spec("norva.write.file", "type", "mime",
                "UTF-8 `content` as an artifact of any `mime`, e.g. an SVG or CSS beside an HTML "
                "report."),
  };
}

// The parameter names are part of these rows: type is artifact_type here, mime is mime_type and
// sheets is input. Changing one to match the newer table would break scripts that pass it by
// keyword.
MemberTable write_legacy_rows() {
  return {
      value_spec("persist", "artifact_type",
                 "Older form of `norva.write.markdown(...)` for a string and "
                 "`norva.write.json(...)`\n"
                 "for anything else.",
                 persist),
      xlsx_spec("render_xlsx", "input", "artifact_type",
                "Older name of `norva.write.xlsx(sheets, name=, type=, display=)`."),
      pdf_spec("render_pdf", "artifact_type",
               "Older name of `norva.write.pdf(template, data, name=, type=, display=, files=)`."),
      file_spec("emit", "artifact_type", "mime_type",
                "Older name of `norva.write.file(type, mime, content, name=, display=)`."),
  };
}

}  // namespace norva::dalvo
