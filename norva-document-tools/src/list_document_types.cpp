/*
 * Builds a plain-text listing of the catalog's document types for a chat agent. Each call fetches
 * the terms from the catalog host, indexes them by name, sorts pointers to them into category
 * groups and writes one line per term. That index also decides what a line says: labels and
 * aliases are looked up in it, so the listing shows which term a name leads to, not just which
 * term carries it.
 */
#include "norva-document-tools/src/list_document_types.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-recipe/src/doc_type/doc_type.hpp"

namespace norva::document_tools {

namespace {

constexpr std::string_view kUncategorized = "uncategorized";

// True only when the name leads to this very term; a name the index doesn't know, or gives to
// another term, yields false.
bool resolves_to(const recipe::TaxonomyIndex& index, std::string_view name,
                 const std::string& term_id) {
  const recipe::TaxonomyEntry* found = recipe::find_taxonomy_term(index, name);
  return found != nullptr && found->id == term_id;
}

// "  - \"{label}\"", the note when the label reaches another term, the aliases that reach this
// one, and a line feed.
std::string term_line(const catalog::TaxonomyTerm& term, const recipe::TaxonomyIndex& index) {
  std::string line = fmt::format("  - \"{}\"", term.label);
  const recipe::TaxonomyEntry* owner = recipe::find_taxonomy_term(index, term.label);
  if (owner == nullptr || owner->id != term.id) {
    line += fmt::format(" (recipes reach {} by this label)",
                        owner == nullptr ? std::string("another term") : owner->label);
  }
  std::vector<std::string> aliases;
  // An alias that the index hands to another term is left out, since offering it here would send a
  // recipe to the wrong type.
  for (std::string& alias : recipe::taxonomy_aliases(term.aliases)) {
    if (resolves_to(index, alias, term.id)) aliases.push_back(std::move(alias));
  }
  if (!aliases.empty()) {
    line += " (also: ";
    for (size_t i = 0; i < aliases.size(); ++i) {
      if (i > 0) line += ", ";
      line += aliases[i];
    }
    line += ")";
  }
  line += "\n";
  return line;
}

class ListDocumentTypes final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    return {"list_document_types",
            "Lists the document types the catalog knows, by category, with the aliases that name "
            "each. Recipes select documents by these names.",
            json::parse(R"({"type":"object","properties":{},"required":[]})")};
  }

  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::vector<catalog::TaxonomyTerm> terms =
        context.service<catalog::CatalogHost>().host_document_types(std::move(stop));
    if (terms.empty()) {
      return chat::ToolOutput::plain(
          "The catalog holds no document types yet; recipes can only select documents by the "
          "types the notebooks already carry.");
    }
    const recipe::TaxonomyIndex index = recipe::index_taxonomy_terms(terms);
    // The groups hold pointers into `terms`, which is const and outlives them, so no term is
    // copied. Terms with an empty category share a group with any whose category is literally
    // "uncategorized".
    std::map<std::string, std::vector<const catalog::TaxonomyTerm*>> groups;
    for (const catalog::TaxonomyTerm& term : terms) {
      groups[term.category.empty() ? std::string(kUncategorized) : term.category].push_back(&term);
    }
    std::string text = fmt::format(
        "{} document types in the catalog, by category; recipes name a type by its quoted label "
        "or one of its aliases:",
        terms.size());
    for (auto& [category, members] : groups) {
      // Stable, so terms equal in both sort order and label keep the host's order. Labels A, C, B
      // with sort orders 2, 1, 1 are listed as B, C, A.
      std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        if (a->sort_order != b->sort_order) return a->sort_order < b->sort_order;
        return a->label < b->label;
      });
      text += fmt::format("\n{}:\n", category);
      for (const catalog::TaxonomyTerm* term : members) text += term_line(*term, index);
    }
    return chat::ToolOutput::plain(std::move(text));
  }

 private:
  // A member because requirements() returns a reference, which is valid only as long as this tool
  // lives.
  chat::ToolRequirement requirement_ = chat::AgentsRequirement{{"starlark-recipe-authoring"}, {}};
};

}  // namespace

chat::ToolHandle make_list_document_types(chat::ToolVariant) {
  return std::make_shared<ListDocumentTypes>();
}

}  // namespace norva::document_tools
