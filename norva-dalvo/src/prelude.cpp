/*
 * Generates a small Starlark module from the connector list and runs it once to get a frozen set
 * of callable bindings. connectors_prelude drives the steps: provider_entries derives the
 * namespaces, the names are checked, connectors_prelude_text writes the source, and
 * build_connectors_namespace parses, executes and freezes it. The finished module is then searched
 * for each expected binding. The name checks must come before the text is made, since operation
 * names are written into it as bare code.
 */
#include "norva-dalvo/src/prelude.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "norva-connectors/src/lib/connector.hpp"
#include "norva-dalvo/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-starlark/src/text.hpp"

namespace norva::dalvo {

namespace {

constexpr std::string_view kModuleName = "norva.connectors";

// A closure factory: _op fixes the provider and operation, and the returned call takes only the
// parameters. on_error is added to the input only when given, so connect can tell an absent key
// from a set one.
constexpr std::string_view kOpDefinition =
    "def _op(provider, operation):\n"
    "    def call(params = {}, on_error = None):\n"
    "        input = {\"provider\": provider, \"operation\": operation, \"params\": params}\n"
    "        if on_error != None:\n"
    "            input[\"on_error\"] = on_error\n"
    "        return connect(input)\n"
    "    return call\n";
// Ties the text to its stated size: an edit that changes the length stops the build until this
// number is changed too.
static_assert(kOpDefinition.size() == 271);

[[noreturn]] void fail(std::string message) {
  throw DalvoError(DalvoErrorKind::Run, std::move(message));
}

// Id "my-mail" with operation "send" gives my_mail__send.
std::string binding_name(const ProviderEntry& entry, std::string_view operation) {
  return entry.namespace_name + "__" + std::string(operation);
}

// A name the prelude can bind: ASCII letters, digits and "_", not starting with a digit. Ids and
// operations also appear in binding names, where no escape is possible, so anything else is
// refused before the text is made.
bool is_identifier(std::string_view name) {
  // The empty test comes first because front() needs at least one character.
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

std::vector<PreludeConnector> installed_prelude_connectors() {
  std::vector<PreludeConnector> out;
  for (const connectors::Connector* connector : connectors::all_connectors()) {
    PreludeConnector entry{std::string(connector->id()), {}};
    for (std::string_view operation : connector->operations()) {
      entry.operations.emplace_back(operation);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string_view prelude_op_definition() noexcept { return kOpDefinition; }

std::vector<ProviderEntry> provider_entries(const std::vector<PreludeConnector>& connectors) {
  std::vector<ProviderEntry> entries;
  for (const PreludeConnector& connector : connectors) {
    // A connector skipped here gets no namespace, so the name checks in connectors_prelude don't
    // apply to it either.
    if (connector.operations.empty()) continue;
    ProviderEntry entry{connector.id, connector.id, connector.operations};
    // Only the namespace changes; provider_id keeps its hyphens because that is the id handed to
    // connect.
    std::replace(entry.namespace_name.begin(), entry.namespace_name.end(), '-', '_');
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string connectors_prelude_text(const std::vector<ProviderEntry>& providers) {
  std::string text(kOpDefinition);
  for (const ProviderEntry& entry : providers) {
    for (const std::string& operation : entry.operations) {
      // The left side is bare code and the right side is quoted: my_mail__send is assigned _op of
      // "my-mail" and "send".
      text += fmt::format("{} = _op({}, {})\n", binding_name(entry, operation),
                          starlark::quote(entry.provider_id), starlark::quote(operation));
    }
  }
  return text;
}

starlark::FrozenModule build_connectors_namespace(std::string_view text,
                                                  const PreludeGlobals& globals) {
  starlark::Module module{std::string(kModuleName)};
  // Globals go in before the module runs, because the text refers to connect without defining it.
  // An empty function is skipped, since calling one would throw.
  if (globals) globals(module);
  std::unique_ptr<starlark::syntax::File> file;
  try {
    file = starlark::syntax::parse(kModuleName, text, starlark::Dialect::recipe());
  } catch (const starlark::Error& e) {
    fail(fmt::format("the connectors prelude does not parse: {}", e.what()));
  }
  try {
    module.exec(std::move(file));
  } catch (const starlark::Error& e) {
    fail(fmt::format("the connectors prelude does not evaluate: {}", e.what()));
  }
  try {
    // Freezing consumes the module, so it must be the last step. The catch is wider than the two
    // above and turns any standard exception into a DalvoError.
    return std::move(module).freeze();
  } catch (const std::exception& e) {
    fail(fmt::format("the connectors prelude does not freeze: {}", e.what()));
  }
}

ConnectorsPrelude connectors_prelude(const std::vector<PreludeConnector>& connectors,
                                     const PreludeGlobals& globals) {
  std::vector<ProviderEntry> providers = provider_entries(connectors);
  // Compares the derived namespace, since that is the name that would collide in the tree.
  for (const ProviderEntry& entry : providers) {
    if (entry.namespace_name == "browser" || entry.namespace_name == "web") {
      fail(fmt::format("a connector may not be named {}: that is a namespace of norva.connectors",
                       json::debug_quoted(entry.namespace_name)));
    }
  }
  for (const ProviderEntry& entry : providers) {
    for (const std::string& operation : entry.operations) {
      const std::string name = binding_name(entry, operation);
      if (!is_identifier(name)) {
        fail(fmt::format("the connectors prelude does not parse: {} is not a name",
                         json::debug_quoted(name)));
      }
    }
  }
  starlark::FrozenModule module =
      build_connectors_namespace(connectors_prelude_text(providers), globals);
  // Looks up each name while the module is still at hand, so a lost binding fails here and not
  // later when a script calls it.
  for (const ProviderEntry& entry : providers) {
    for (const std::string& operation : entry.operations) {
      const std::string name = binding_name(entry, operation);
      if (!module.get(name)) {
        fail(fmt::format("the connectors prelude lost {}.{}: {} has no binding {}",
                         entry.namespace_name, operation, kModuleName, name));
      }
    }
  }
  return ConnectorsPrelude{std::move(module), std::move(providers)};
}

}  // namespace norva::dalvo
