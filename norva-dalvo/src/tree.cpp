/*
 * Builds the `norva` value of one evaluation from member tables shared by the whole process.
 * register_norva_root reduces the header to PresenceInputs and hands them to
 * build_norva_namespace, which decides branch by branch what to add and fills the branches through
 * module_namespace and member_table. The tables live in one slot per NorvaModule and are made
 * once, while the namespaces around them are made anew on the evaluation's heap. A source has to
 * be installed before a module's first use with members; until then its branch is present but
 * empty.
 */
#include "norva-dalvo/src/tree.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "norva-error/src/no_destructor.hpp"
#include "norva-starlark/src/runtime.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;

// Indexed by the enum's value, so the order here must follow NorvaModule: NotebookUploads is 3 and
// kPaths[3] is "norva.notebook.uploads". A missing entry would still compile and leave an empty
// path at the end. The catalog, math and connectors levels have no entry because they have no
// table of their own.
constexpr std::array<std::string_view, kNorvaModuleCount> kPaths = {
    "norva.seeing",
    "norva.thinking",
    "norva.notebook",
    "norva.notebook.uploads",
    "norva.notebook.documents",
    "norva.notebook.sheets",
    "norva.notebook.artifacts",
    "norva.catalog.taxonomy",
    "norva.catalog.templates",
    "norva.write",
    "norva.math.money",
    "norva.time",
    "norva.run",
    "norva.context",
    "norva.connectors.web",
    "norva.connectors.browser",
};

// A table is built from its source at the first use after the source is installed; a use
// before that answers an empty table without fixing it, so the order in which tests and
// evaluations first build a tree does not matter.
struct TableSlot {
  std::atomic<MemberTableSource> source{nullptr};
  std::once_flag built;
  // Written inside the call_once on `built` and read after it, which is what lets readers go
  // without a lock.
  MemberTable table;
};

const MemberTable& empty_table() {
  static const NoDestructor<MemberTable> empty;
  return *empty;
}

// A function-local static is made at the first call, so a source can be installed even from
// another file's static initializer.
std::array<TableSlot, kNorvaModuleCount>& slots() {
  static NoDestructor<std::array<TableSlot, kNorvaModuleCount>> all;
  return *all;
}

using Members = std::vector<std::pair<std::string, sl::Value>>;

// The last part of a dotted path: "uploads" of "norva.notebook.uploads".
std::string leaf(std::string_view path) { return std::string(path.substr(path.rfind('.') + 1)); }

// A namespace holding the members of `module`'s table and `extra` namespaces.
sl::Value module_namespace(sl::Heap& heap, NorvaModule module, Members extra = {}) {
  Members members;
  for (const auto& spec : member_table(module)) {
    // a member's own name is the last part of its dotted name
    members.emplace_back(leaf(spec->name), sl::new_native(heap, spec));
  }
  // The table's own members come first and the nested namespaces after them, an order that
  // namespace_names shows.
  for (auto& e : extra) members.push_back(std::move(e));
  return sl::new_namespace(heap, std::string(norva_module_path(module)), std::move(members));
}

bool names(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string_view norva_module_path(NorvaModule module) noexcept {
  return kPaths[static_cast<size_t>(module)];
}

void set_member_table_source(NorvaModule module, MemberTableSource source) {
  slots()[static_cast<size_t>(module)].source.store(source, std::memory_order_release);
}

const MemberTable& member_table(NorvaModule module) {
  TableSlot& slot = slots()[static_cast<size_t>(module)];
  // Pairs with the release store in set_member_table_source, so whatever the installing thread
  // wrote before the store is visible when the source runs.
  const MemberTableSource source = slot.source.load(std::memory_order_acquire);
  if (source == nullptr) return empty_table();
  // Threads that arrive during the build wait for it. If the source throws, the flag stays unset
  // and the next call tries again. A source must not ask for its own module's table, since it
  // would wait on itself.
  std::call_once(slot.built, [&] { slot.table = source(); });
  return slot.table;
}

PresenceInputs presence_inputs(const recipe_check::DalvoHeader& header) {
  PresenceInputs presence;
  presence.restricted = header.dalvo.has_value();
  presence.context_declared = header.context_declared;
  // No CONNECTORS and an empty list give the same result here: no names, hence no connector branch
  // for a restricted script.
  if (header.connectors) {
    for (const auto& c : *header.connectors) presence.connector_names.push_back(c.name);
  }
  return presence;
}

sl::Value build_norva_namespace(sl::Module& module, const PresenceInputs& presence,
                                const ConnectorsPrelude& prelude) {
  sl::Heap& heap = module.heap();
  const bool all = !presence.restricted;
  Members root;
  root.emplace_back("seeing", module_namespace(heap, NorvaModule::Seeing));
  root.emplace_back("thinking", module_namespace(heap, NorvaModule::Thinking));

  Members notebook;
  notebook.emplace_back("uploads", module_namespace(heap, NorvaModule::NotebookUploads));
  notebook.emplace_back("documents", module_namespace(heap, NorvaModule::NotebookDocuments));
  notebook.emplace_back("sheets", module_namespace(heap, NorvaModule::NotebookSheets));
  notebook.emplace_back("artifacts", module_namespace(heap, NorvaModule::NotebookArtifacts));
  root.emplace_back("notebook", module_namespace(heap, NorvaModule::Notebook, std::move(notebook)));

  Members catalog;
  catalog.emplace_back("taxonomy", module_namespace(heap, NorvaModule::CatalogTaxonomy));
  catalog.emplace_back("templates", module_namespace(heap, NorvaModule::CatalogTemplates));
  root.emplace_back("catalog", sl::new_namespace(heap, "norva.catalog", std::move(catalog)));

  root.emplace_back("write", module_namespace(heap, NorvaModule::Write));
  Members math;
  math.emplace_back("money", module_namespace(heap, NorvaModule::MathMoney));
  root.emplace_back("math", sl::new_namespace(heap, "norva.math", std::move(math)));
  root.emplace_back("time", module_namespace(heap, NorvaModule::Time));
  root.emplace_back("run", module_namespace(heap, NorvaModule::Run));

  if (all || presence.context_declared) {
    root.emplace_back("context", module_namespace(heap, NorvaModule::Context));
  }

  Members connectors;
  if (all || names(presence.connector_names, "web")) {
    connectors.emplace_back("web", module_namespace(heap, NorvaModule::ConnectorsWeb));
  }
  if (all || names(presence.connector_names, "browser")) {
    connectors.emplace_back("browser", module_namespace(heap, NorvaModule::ConnectorsBrowser));
  }
  // Presence is tested by provider id, but the branch is named by namespace_name, so the two may
  // differ.
  for (const ProviderEntry& entry : prelude.providers) {
    if (!all && !names(presence.connector_names, entry.provider_id)) continue;
    Members operations;
    for (const std::string& operation : entry.operations) {
      // The prelude keeps its functions flat: operation `list` of namespace `files` is looked up
      // as "files__list". An operation without such a function is left out, and the provider's
      // namespace is added even if it ends up empty.
      if (std::optional<sl::Value> fn =
              prelude.module.get(entry.namespace_name + "__" + operation)) {
        operations.emplace_back(operation, std::move(*fn));
      }
    }
    connectors.emplace_back(
        entry.namespace_name,
        sl::new_namespace(heap, "norva.connectors." + entry.namespace_name, std::move(operations)));
  }
  root.emplace_back("connectors",
                    sl::new_namespace(heap, "norva.connectors", std::move(connectors)));
  return sl::new_namespace(heap, "norva", std::move(root));
}

void register_norva_root(sl::Module& globals, const recipe_check::DalvoHeader& header,
                         const ConnectorsPrelude& prelude) {
  // build_norva_namespace does not do this itself, so a caller that uses it directly must keep the
  // prelude's module alive as long as the tree.
  if (prelude.module) globals.keep_alive(prelude.module);
  globals.set("norva", build_norva_namespace(globals, presence_inputs(header), prelude));
}

std::vector<std::string> namespace_names(const sl::Value& ns) {
  std::vector<std::string> out;
  // Another kind of value gives an empty list, the same answer as a namespace without members.
  if (!ns.is(sl::ObjType::Namespace)) return out;
  for (const auto& member : ns.as<sl::NamespaceObj>()->members) out.push_back(member.first);
  return out;
}

}  // namespace norva::dalvo
