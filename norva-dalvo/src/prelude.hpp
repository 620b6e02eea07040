// The connectors prelude: for every evaluation, a short Starlark module with one function per
// operation of every connector that offers operations, evaluated and frozen as
// "norva.connectors". Each function, `call(params = {}, on_error = None)`, hands
// {"provider", "operation", "params"} (with "on_error" when it is not None) to the global
// `connect` and answers what `connect` answers. The tree places the function named
// `<namespace>__<operation>` under `norva.connectors.<namespace>.<operation>`, where the
// namespace is the provider id with every "-" made "_".
//
// Ids and operation names enter the text as escaped string literals, so no connector name can
// change the code (operation names are also binding names, so they must be identifiers: one
// that is not makes the prelude fail to parse).
//
// Built on the evaluating thread; the frozen module may then be read from any thread. Failures
// throw DalvoError Run with one message.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-starlark/src/interpreter.hpp"

namespace norva::dalvo {

// One connector as the prelude reads it: its id and its operations, in its order.
struct PreludeConnector {
  std::string id;
  std::vector<std::string> operations;
};

// A connector that offers at least one operation.
struct ProviderEntry {
  std::string provider_id;
  std::string namespace_name;  // the id with every "-" replaced by "_"
  std::vector<std::string> operations;
};

struct ConnectorsPrelude {
  starlark::FrozenModule module;
  std::vector<ProviderEntry> providers;  // in connector order
};

// Puts the prelude's globals (at least `connect`) into the prelude's module before it runs.
using PreludeGlobals = std::function<void(starlark::Module& module)>;

// The connectors of this installation with their operations, in their fixed order (the
// connector list of the recipe tools).
std::vector<PreludeConnector> installed_prelude_connectors();

// The fixed definition of `_op` that opens every prelude (271 bytes, ending with a line feed).
std::string_view prelude_op_definition() noexcept;
// The entries of the connectors that have operations, in their order.
std::vector<ProviderEntry> provider_entries(const std::vector<PreludeConnector>& connectors);
// The prelude text: the `_op` definition, then one line per entry and operation.
std::string connectors_prelude_text(const std::vector<ProviderEntry>& providers);

// Builds the prelude of `connectors`: refuses a namespace named "browser" or "web" ("a connector
// may not be named {}: that is a namespace of norva.connectors"), builds the module, and checks
// that every binding is there ("the connectors prelude lost {}.{}: {}").
ConnectorsPrelude connectors_prelude(const std::vector<PreludeConnector>& connectors,
                                     const PreludeGlobals& globals);

// Parses `text` as the module "norva.connectors", evaluates it against `globals` and freezes it:
// "the connectors prelude does not parse: {}", "... does not evaluate: {}", "... does not
// freeze: {}".
starlark::FrozenModule build_connectors_namespace(std::string_view text,
                                                  const PreludeGlobals& globals);

}  // namespace norva::dalvo
