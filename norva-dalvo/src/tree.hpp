// The `norva` tree of one evaluation: its namespaces, which of them a script sees, and the member
// tables they are filled from.
//
// Member tables. Each module of the tree (`norva.seeing`, `norva.connectors.browser`, ...) takes
// its members from one table: names, docstrings, parameter specifications and callbacks. The
// component that owns a module installs the function that builds its table
// (set_member_table_source); the table is built once per process, at its first use after that,
// and every evaluation then makes its tree from the finished table. A module without a source is
// an empty namespace (and stays open to a source installed later).
//
// Presence. A restricted script (its header declares DALVO) sees `norva.context` only when it
// declares CONTEXT (an empty list counts), `norva.connectors.web` and `.browser` only when its
// CONNECTORS names them, and a provider's namespace only when CONNECTORS names the provider's id.
// A legacy script sees every branch.
//
// Threads: set_member_table_source and member_table from any thread; the tree is built, used
// and dropped by the evaluating thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "norva-dalvo/src/prelude.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-starlark/src/interpreter.hpp"

namespace norva::dalvo {

using MemberTable = std::vector<std::shared_ptr<const starlark::NativeSpec>>;
using MemberTableSource = MemberTable (*)();

// The modules of the tree that hold members, in build order.
enum class NorvaModule : uint8_t {
  Seeing,
  Thinking,
  Notebook,
  NotebookUploads,
  NotebookDocuments,
  NotebookSheets,
  NotebookArtifacts,
  CatalogTaxonomy,
  CatalogTemplates,
  Write,
  MathMoney,
  Time,
  Run,
  Context,
  ConnectorsWeb,
  ConnectorsBrowser,
};
inline constexpr size_t kNorvaModuleCount = 16;

// The dotted path of a module ("norva.notebook.uploads").
std::string_view norva_module_path(NorvaModule module) noexcept;

// Installs the builder of `module`'s table. A source installed after the table was built is
// ignored.
void set_member_table_source(NorvaModule module, MemberTableSource source);
// The table of `module`, built once from its source (empty while there is none).
const MemberTable& member_table(NorvaModule module);

struct PresenceInputs {
  bool restricted = false;
  bool context_declared = false;
  std::vector<std::string> connector_names;  // the names of CONNECTORS, empty when none
};

PresenceInputs presence_inputs(const recipe_check::DalvoHeader& header);

// Builds the tree (without binding it) on `module`'s heap; the provider namespaces take their
// functions from `prelude`'s frozen module.
starlark::Value build_norva_namespace(starlark::Module& module, const PresenceInputs& presence,
                                      const ConnectorsPrelude& prelude);

// Builds the tree for `header` and binds it in `globals` as "norva" (keeping the prelude's
// frozen module alive with it).
void register_norva_root(starlark::Module& globals, const recipe_check::DalvoHeader& header,
                         const ConnectorsPrelude& prelude);

// The names present in a namespace value (for tests and diagnostics), in its order.
std::vector<std::string> namespace_names(const starlark::Value& ns);

}  // namespace norva::dalvo
