/*
 * Parses a script once, then passes the same syntax tree to the recursion check, the header check
 * and a walk that records which `norva` paths and older global names occur. A restricted script
 * then has its recorded uses compared with its header: older names are refused first, then every
 * mismatch between declared and reached is gathered, sorted and thrown as one message. A script
 * without DALVO skips that comparison, and its uses and declarations are both turned into
 * capabilities. Recursion never refuses a script here; it only adds a capability and notes.
 */
#include "norva-recipe-check/src/reach.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "norva-json/src/text.hpp"
#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-recipe-check/src/recursion.hpp"
#include "norva-recipe-check/src/tree.hpp"
#include "norva-starlark/src/error.hpp"

namespace norva::recipe_check {

namespace {

namespace syn = starlark::syntax;
using syn::Kind;
using tree::Role;

// Caps the recursion notes, the vocabulary lines and the reach findings alike, so a long script
// still gives a short message.
constexpr size_t kListed = 10;

// The right-hand side is text for a message, not always a single name: `persist` offers two
// choices and `connect` holds placeholders. Keep the array size equal to the number of entries,
// because a size that is too large leaves empty pairs at the end and an empty name would then
// match one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 35> kModernNames{{
    {"read_payload", "norva.notebook.request"},
    {"derive_extraction", "norva.seeing.derive"},
    {"extract", "norva.seeing.extract"},
    {"assemble", "norva.seeing.assemble"},
    {"llm", "norva.thinking.ask"},
    {"agent", "norva.thinking.agent"},
    {"agent_many", "norva.thinking.swarm"},
    {"connect", "norva.connectors.<provider>.<operation>"},
    {"param", "norva.run.param"},
    {"to_number", "norva.math.money.parse"},
    {"to_cents", "norva.math.money.cents"},
    {"format_money", "norva.math.money.format"},
    {"parse_date", "norva.time.parse"},
    {"date_diff", "norva.time.between"},
    {"artifact", "norva.notebook.artifacts.get"},
    {"documents", "norva.notebook.uploads.list"},
    {"notebook_documents", "norva.notebook.documents.list"},
    {"taxonomy_synced", "norva.catalog.taxonomy.synced"},
    {"render_report", "norva.catalog.templates.render"},
    {"taxonomy_terms", "norva.catalog.taxonomy.terms"},
    {"resolve_document_type", "norva.catalog.taxonomy.resolve"},
    {"now", "norva.time.now"},
    {"notebook_id", "norva.notebook.id"},
    {"notebook_name", "norva.notebook.name"},
    {"officer", "norva.run.user"},
    {"persist", "norva.write.json or norva.write.markdown"},
    {"render_xlsx", "norva.write.xlsx"},
    {"render_pdf", "norva.write.pdf"},
    {"emit", "norva.write.file"},
    {"sheets", "norva.notebook.sheets.list"},
    {"read_sheet", "norva.notebook.sheets.read"},
    {"fetch", "norva.connectors.web.get"},
    {"query", "norva.context.query"},
    {"context_views", "norva.context.views"},
    {"browser", "norva.connectors.browser"},
}};

constexpr std::string_view kVocabularyHead =
    "this script declares DALVO = 1, so it uses the Dalvo vocabulary only (a local variable with "
    "one of these names must be renamed):";
constexpr std::string_view kReachHead =
    "this script declares DALVO = 1, so it declares exactly what it reaches:";

// Callers pass total minus kListed, and only after checking that the total is larger, since the
// unsigned subtraction would wrap otherwise. With 12 findings, ten are listed and this line says 2
// more.
std::string more_line(size_t left_out) { return fmt::format("\u2026and {} more.", left_out); }

// Keeps the smallest offset whatever order the uses arrive in, so the reported line doesn't depend
// on how the tree is walked.
void keep_first(std::optional<uint32_t>& slot, uint32_t offset) {
  if (!slot || offset < *slot) slot = offset;
}
// emplace leaves an existing entry untouched, so a repeated name needs the explicit comparison to
// move to an earlier offset.
void keep_first(std::map<std::string, uint32_t>& slots, const std::string& name, uint32_t offset) {
  auto [it, inserted] = slots.emplace(name, offset);
  if (!inserted && offset < it->second) it->second = offset;
}

const syn::Ident* as_ident(const syn::Expr& e) {
  return e.kind == Kind::Ident ? &static_cast<const syn::Ident&>(e) : nullptr;
}

// What one walk of the script records, each with the byte offset of its first occurrence.
struct Walk {
  std::optional<uint32_t> norva_value;         // `norva` used as a value
  std::optional<uint32_t> connectors_value;    // `norva.connectors` used as a value
  std::optional<uint32_t> context_read;        // `norva.context`
  std::map<std::string, uint32_t> connectors;  // names read from `norva.connectors`
  std::map<std::string, uint32_t> legacy;      // older global names read (restricted scripts)
  CapabilitySet capabilities;
  std::set<std::string> agent_primitives;

  // Walks in pre-order with its own stack instead of recursion, so deeply nested scripts don't
  // deepen the call stack here. Statements are pushed last to first so that the first one is
  // popped first. The stack holds raw pointers into `file`, which must stay alive during the walk.
  void run(const syn::File& file, bool restricted) {
    std::vector<std::pair<const syn::Node*, Role>> stack;
    for (auto it = file.stmts.rbegin(); it != file.stmts.rend(); ++it) {
      stack.emplace_back(it->get(), Role::Value);
    }
    while (!stack.empty()) {
      // Copies the pair, because pop_back destroys the element it came from.
      const auto [node, role] = stack.back();
      stack.pop_back();
      if (node->kind == Kind::Ident) {
        ident(static_cast<const syn::Ident&>(*node), role, restricted);
      } else if (node->kind == Kind::Dot) {
        dot(static_cast<const syn::DotExpr&>(*node), role);
      }
      const size_t mark = stack.size();
      tree::for_each_child(*node, role,
                           [&](const syn::Node* child, Role r) { stack.emplace_back(child, r); });
      // Reverses only the children just pushed, those above `mark`, so they are popped in the
      // order for_each_child gave them and before the siblings already waiting.
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
  }

  void ident(const syn::Ident& id, Role role, bool restricted) {
    const uint32_t offset = id.pos.offset;
    // `x = norva` is recorded, while the `norva` in `norva.time.now` has the DotObject role and is
    // not: there the path after it tells what is reached.
    if (id.name == "norva" && role != Role::DotObject) keep_first(norva_value, offset);
    // Names are matched without regard to scope, so reading a local variable called `query` counts
    // too, which is why the vocabulary message asks for such variables to be renamed. A bare
    // assignment target is not recorded, only a read.
    if (restricted && role != Role::Target && primitive_modern_name(id.name)) {
      keep_first(legacy, id.name, offset);
    }
    if (id.name == "fetch") capabilities.insert({CapabilityKind::Connector, "web"});
    if (id.name == "browser") capabilities.insert({CapabilityKind::Browser, {}});
    if (id.name == "connect") capabilities.insert({CapabilityKind::Connectors, {}});
  }

  // Matches a path at the one Dot node where `norva` is one or two levels down. For
  // `norva.connectors.web.get`, the `.get` node finds no identifier two levels down and is
  // ignored, the `.web` node records "web", and the `.connectors` node is a DotObject and so not a
  // value. Offsets are those of `norva`, so a path split over lines is reported where it starts.
  void dot(const syn::DotExpr& d, Role role) {
    if (const syn::Ident* root = as_ident(*d.x); root != nullptr && root->name == "norva") {
      if (d.name == "connectors" && role != Role::DotObject) {
        keep_first(connectors_value, root->pos.offset);
      }
      if (d.name == "context") keep_first(context_read, root->pos.offset);
      return;
    }
    if (d.x->kind != Kind::Dot) return;
    const auto& inner = static_cast<const syn::DotExpr&>(*d.x);
    const syn::Ident* root = as_ident(*inner.x);
    if (root == nullptr || root->name != "norva") return;
    if (inner.name == "connectors") keep_first(connectors, d.name, root->pos.offset);
    if (inner.name == "thinking" && d.name == "agent") agent_primitives.insert("agent");
    if (inner.name == "thinking" && d.name == "swarm") agent_primitives.insert("agent_batch");
  }
};

// An attribute name can't contain a hyphen, so a provider declared as "my-crm" is reached as
// `norva.connectors.my_crm`. Compare declared names with reached ones only through this form.
std::string declared_form(std::string_view name) {
  std::string form(name);
  std::replace(form.begin(), form.end(), '-', '_');
  return form;
}

// A finding without an offset concerns a declaration the script never uses, so there is no line of
// use to name.
struct Finding {
  Finding(std::optional<uint32_t> at, std::string message) : offset(at), text(std::move(message)) {}
  std::optional<uint32_t> offset;
  std::string text;
};

// Lists the uses in script order, not in the map's alphabetical order. The views in `uses` point
// at the keys of `legacy`, which must outlive them. Dereferencing primitive_modern_name is valid
// because the walk records only names for which it returned a value.
[[noreturn]] void refuse_vocabulary(const std::map<std::string, uint32_t>& legacy,
                                    const tree::LineIndex& lines) {
  std::vector<std::pair<uint32_t, std::string_view>> uses;
  for (const auto& [name, offset] : legacy) uses.emplace_back(offset, name);
  std::sort(uses.begin(), uses.end());
  std::string message(kVocabularyHead);
  for (size_t i = 0; i < uses.size() && i < kListed; ++i) {
    const auto [offset, name] = uses[i];
    message += fmt::format("\nline {}: `{}` is not a Dalvo name; write {}", lines.line_at(offset),
                           name, *primitive_modern_name(name));
  }
  throw DalvoCheckError(DalvoCheckErrorKind::Vocabulary, message);
}

// Compares in both directions: what is reached must be declared, and what is declared must be
// reached. An empty result means the script passes.
std::vector<Finding> reach_findings(const Walk& walk, const DalvoHeader& header,
                                    const tree::LineIndex& lines) {
  auto line = [&](uint32_t offset) { return lines.line_at(offset); };
  const std::vector<ConnectorDecl> none;
  const std::vector<ConnectorDecl>& declared = header.connectors ? *header.connectors : none;
  std::vector<Finding> findings;
  if (walk.norva_value) {
    findings.emplace_back(walk.norva_value,
                          fmt::format("line {}: `norva` is used as a value here, which could reach "
                                      "anything; call norva.<namespace> directly",
                                      line(*walk.norva_value)));
  }
  for (const auto& [name, offset] : walk.connectors) {
    const std::string_view reached = name;
    const bool is_declared = std::any_of(declared.begin(), declared.end(), [&](const auto& c) {
      return declared_form(c.name) == reached;
    });
    if (is_declared) continue;
    findings.emplace_back(
        offset, fmt::format("line {}: norva.connectors.{} is reached here, but CONNECTORS does "
                            "not declare {}",
                            line(offset), name, json::debug_quoted(name)));
  }
  // Once `norva.connectors` is used as a value, the walk can't tell which connectors are reached
  // through it, so declared ones are no longer reported as unreached. Connectors read by name were
  // still checked above.
  if (walk.connectors_value) {
    if (declared.empty()) {
      findings.emplace_back(
          walk.connectors_value,
          fmt::format("line {}: norva.connectors is used as a value here, but CONNECTORS "
                      "declares nothing for it to reach",
                      line(*walk.connectors_value)));
    }
  } else {
    for (const ConnectorDecl& c : declared) {
      if (walk.connectors.contains(declared_form(c.name))) continue;
      findings.emplace_back(std::nullopt, fmt::format("CONNECTORS declares {}, which the script "
                                                      "never reaches; a Dalvo script declares "
                                                      "exactly the connectors it uses",
                                                      json::debug_quoted(c.name)));
    }
  }
  if (header.context_declared && !walk.context_read) {
    findings.emplace_back(std::nullopt,
                          "CONTEXT is declared, but the script never reads norva.context");
  }
  // An empty CONTEXT list also sets context_declared, so `CONTEXT = []` satisfies a script that
  // reads norva.context without naming roles.
  if (walk.context_read && !header.context_declared) {
    findings.emplace_back(
        walk.context_read,
        fmt::format("line {}: norva.context is read here, but the script declares no CONTEXT; "
                    "declare CONTEXT = [roles], the roles of the views it reads ([] when it "
                    "names none)",
                    line(*walk.context_read)));
  }
  // Findings with a place in the script come first, in script order; those without one follow,
  // ordered by text. The first test guarantees that both offsets are present, or both absent,
  // before they are dereferenced.
  std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    if (a.offset.has_value() != b.offset.has_value()) return a.offset.has_value();
    if (a.offset != b.offset) return *a.offset < *b.offset;
    return a.text < b.text;
  });
  return findings;
}

}  // namespace

// The returned view points into the static table, so it stays valid after `name` is gone.
std::optional<std::string_view> primitive_modern_name(std::string_view name) {
  for (const auto& [legacy, modern] : kModernNames) {
    if (legacy == name) return modern;
  }
  return std::nullopt;
}

DalvoReach check_dalvo_reach(std::string_view script) {
  // One parse serves the recursion check, the header check and the walk: all three read the
  // same text in the same dialect under the same name.
  std::optional<tree::ParsedScript> parsed;
  // The optional lets the parse be built inside the try block and used after it. The parser's
  // exception is passed along as the cause of the new error.
  try {
    parsed.emplace(script_module_names(script), script, starlark::Dialect::recipe());
  } catch (const starlark::Error& error) {
    throw DalvoCheckError(DalvoCheckErrorKind::Syntax, error.what(), std::current_exception());
  }
  const syn::File& file = parsed->file();
  // Computed before the header check but not acted on until later, so a header fault still throws
  // whatever the recursion findings are.
  const std::vector<RecursionFinding> recursion = recursion_findings(file, script);
  const DalvoHeader header = check_dalvo_header(file);
  const bool restricted = header.dalvo.has_value();

  DalvoReach reach;
  if (!recursion.empty()) {
    reach.capabilities.insert({CapabilityKind::Recursion, {}});
    for (size_t i = 0; i < recursion.size() && i < kListed; ++i) {
      reach.notes.push_back(recursion[i].display());
    }
    if (recursion.size() > kListed) reach.notes.push_back(more_line(recursion.size() - kListed));
  }

  Walk walk;
  walk.run(file, restricted);
  reach.capabilities.insert(walk.capabilities.begin(), walk.capabilities.end());
  reach.agent_primitives = walk.agent_primitives;

  const std::vector<ConnectorDecl> none;
  const std::vector<ConnectorDecl>& declared = header.connectors ? *header.connectors : none;
  if (restricted) {
    const tree::LineIndex lines(script);
    // Comes before the reach comparison, so a script with both kinds of fault is told only about
    // the older names first.
    if (!walk.legacy.empty()) refuse_vocabulary(walk.legacy, lines);
    const std::vector<Finding> findings = reach_findings(walk, header, lines);
    if (!findings.empty()) {
      std::string message(kReachHead);
      for (size_t i = 0; i < findings.size() && i < kListed; ++i) {
        message += "\n" + findings[i].text;
      }
      if (findings.size() > kListed) message += "\n" + more_line(findings.size() - kListed);
      throw DalvoCheckError(DalvoCheckErrorKind::Reach, message);
    }
    // Reached only when there are no findings, so the declarations can stand for what the script
    // reaches. The names go in as declared, with their hyphens.
    for (const ConnectorDecl& c : declared) {
      reach.capabilities.insert({CapabilityKind::Connector, c.name});
    }
    return reach;
  }

  // A value use could lead to any connector, so the script is credited with the browser, the
  // connectors and the web together.
  if (walk.norva_value || walk.connectors_value) {
    reach.capabilities.insert({CapabilityKind::Browser, {}});
    reach.capabilities.insert({CapabilityKind::Connectors, {}});
    reach.capabilities.insert({CapabilityKind::Connector, "web"});
  }
  // Only "web" and "browser" have a capability of their own here; any other provider becomes the
  // general Connectors capability, without its name.
  auto measure = [&](std::string_view name) {
    if (name == "web") {
      reach.capabilities.insert({CapabilityKind::Connector, "web"});
    } else if (name == "browser") {
      reach.capabilities.insert({CapabilityKind::Browser, {}});
    } else {
      reach.capabilities.insert({CapabilityKind::Connectors, {}});
    }
  };
  // Reads and declarations both count, so a connector that is declared but never read still adds
  // its capability.
  for (const auto& [name, offset] : walk.connectors) measure(name);
  for (const ConnectorDecl& c : declared) measure(c.name);
  return reach;
}

}  // namespace norva::recipe_check
