/*
 * Gathers the flat script globals from two sources, the shims written here that run a built-in
 * tool and the rows handed over by other modules, and puts them into one fixed order. All rows
 * first land in a map keyed by spec name; the order list then picks them out, so a name has to
 * match in both. The finished table is shared by every module filled from it, and only the native
 * value made around each spec belongs to a module's heap.
 */
#include "norva-dalvo/src/bridges/legacy.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <string>
#include <utility>

#include "norva-dalvo/src/error.hpp"
#include "norva-dalvo/src/member.hpp"
#include "norva-dalvo/src/modules/context.hpp"
#include "norva-dalvo/src/modules/documents.hpp"
#include "norva-dalvo/src/modules/money_time.hpp"
#include "norva-dalvo/src/modules/notebook.hpp"
#include "norva-dalvo/src/modules/run.hpp"
#include "norva-dalvo/src/modules/sheets.hpp"
#include "norva-dalvo/src/modules/write.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;

// A global of one required argument `input` that runs the built-in tool of its own name.
std::shared_ptr<const sl::NativeSpec> tool_global(std::string name, std::string_view doc) {
  // Copied before `name` is moved into the spec. The lambda owns this copy, so the tool name lives
  // as long as the spec that uses it.
  std::string tool = name;
  return make_member(std::move(name), doc, {required_param("input")},
                     [tool = std::move(tool)](sl::Thread& thread, const sl::Arguments& args) {
                       return member_primitive_shim(thread, tool, args[0]);
                     });
}

// The globals in registration order.
constexpr std::array<std::string_view, 32> kLegacyOrder = {
    "read_payload",
    "derive_extraction",
    "extract",
    "assemble",
    "llm",
    "connect",
    "param",
    "to_number",
    "to_cents",
    "format_money",
    "parse_date",
    "date_diff",
    "artifact",
    "documents",
    "notebook_documents",
    "taxonomy_synced",
    "render_report",
    "taxonomy_terms",
    "resolve_document_type",
    "now",
    "notebook_id",
    "notebook_name",
    "officer",
    "persist",
    "render_xlsx",
    "render_pdf",
    "emit",
    "sheets",
    "read_sheet",
    "fetch",
    "query",
    "context_views",
};

// Each module gives the rows of its members; they are listed in registration order.
MemberTable build_legacy_globals() {
  std::map<std::string, std::shared_ptr<const sl::NativeSpec>, std::less<>> rows;
  const auto add = [&](MemberTable table) {
    // `emplace` keeps the first row under a name, so with a duplicate the earlier `add` call wins.
    for (auto& spec : table) rows.emplace(spec->name, std::move(spec));
  };
  add({
      tool_global("read_payload", "Older name of `norva.notebook.request()`."),
      tool_global("derive_extraction", "Older name of `norva.seeing.derive(request)`."),
      tool_global("extract", "Older name of `norva.seeing.extract(spec)`."),
      tool_global("assemble", "Older name of `norva.seeing.assemble(result)`."),
      tool_global("llm", "Older name of `norva.thinking.ask(input)`."),
      tool_global("connect", "Older form of `norva.connectors.<provider>.<operation>(params)`."),
  });
  add(run_legacy_rows());
  add(money_time_legacy_rows());
  add(notebook_legacy_rows());
  add(documents_legacy_rows());
  add(write_legacy_rows());
  add(sheets_legacy_rows());
  add(context_legacy_rows());

  MemberTable ordered;
  // The list decides what is exposed: a new row needs its name here too, or it stays in the map
  // and is never set. A listed name without a row throws.
  for (std::string_view name : kLegacyOrder) {
    const auto it = rows.find(name);
    if (it == rows.end()) {
      throw DalvoError(DalvoErrorKind::Internal,
                       fmt::format("internal error: no legacy global {}", name));
    }
    ordered.push_back(it->second);
  }
  return ordered;
}

}  // namespace

const MemberTable& legacy_globals() {
  // Built on the first call. If the build throws, the static stays uninitialised and the next call
  // tries again.
  static const NoDestructor<MemberTable> globals(build_legacy_globals());
  return *globals;
}

void add_legacy_globals(sl::Module& module) {
  for (const auto& global : legacy_globals()) {
    module.set(global->name, sl::new_native(module.heap(), global));
  }
}

}  // namespace norva::dalvo
