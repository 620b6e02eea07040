// Document types: term names, the taxonomy index, display names and the matching of documents
// to a requested type.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe/src/doc_type/doc_type.hpp"

namespace norva::recipe {
namespace {

// Aliases are JSON text, not a list, because that is the form a TaxonomyTerm holds. It lets a case
// pass a list with a stray number in it, or text that isn't JSON.
catalog::TaxonomyTerm term(std::string id, std::string label, std::string aliases = "[]") {
  catalog::TaxonomyTerm t;
  t.id = std::move(id);
  t.label = std::move(label);
  t.aliases = std::move(aliases);
  return t;
}

// Leaves the file name and pages unset, so matching and display names have only the id and the
// types to go on.
HostDocument doc(std::optional<std::string> id, std::optional<std::string> type,
                 std::vector<std::string> additional = {}) {
  HostDocument d;
  d.id = std::move(id);
  d.document_type = std::move(type);
  d.additional_types = std::move(additional);
  return d;
}

// Writes each candidate as id, plus sign, count of other matches, then a colon and the term id
// when there is one. "a+1:w2;" is document a, one more match beside it, resolved to term w2;
// "a+0;" is a lone match without a term. No candidates give an empty text.
std::string ids_of(const std::vector<DocumentCandidate>& candidates) {
  std::string out;
  for (const DocumentCandidate& c : candidates) {
    out += fmt::format("{}+{}{};", c.id, c.also_matched,
                       c.matched_term ? ":" + *c.matched_term : std::string());
  }
  return out;
}

// Both apostrophe forms are dropped rather than turned into spaces, so "O'BRIEN" becomes "obrien".
// A run of white space, including tabs and no-break spaces, becomes one space and is trimmed at
// the ends. Lowercasing reaches beyond ASCII: the capital sharp s becomes ß and is not spelled out
// as "ss".
TEST(DocType, TermNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Driver\u2019s  License", "drivers license"},
      {"drivers license", "drivers license"},
      {"  Pay\tStub\n", "pay stub"},
      {"O'BRIEN", "obrien"},
      {"ÉTAT  Civil", "état civil"},
      {"STRASSE \u00a0ẞ", "strasse ß"},
      {"", ""},
  };
  for (const auto& [name, normal] : cases) EXPECT_EQ(normalize_term_name(name), normal) << name;
}

// "paystub" is an alias of t1 but the label of t2, so t2 wins although it comes later. "Pay  Stub"
// is the label of both t1 and t3, and "earnings statement" an alias of both t1 and t4; the earlier
// term wins each time. The number among t4's aliases is passed over without losing "Wage
// Statement", and t5 is still found by its label though its aliases don't parse.
TEST(DocType, LabelsBeatAliasesAndEarlierTermsWin) {
  const std::vector<catalog::TaxonomyTerm> terms = {
      term("t1", "Pay Stub", R"(["Paystub","Earnings Statement"])"),
      term("t2", "PAYSTUB"),
      term("t3", "pay stub"),
      term("t4", "W-2", R"(["Wage Statement", 7, "Earnings  statement"])"),
      term("t5", "Bank Statement", "not json"),
  };
  const TaxonomyIndex index = index_taxonomy_terms(terms);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"paystub", "t2"},        {"Pay  Stub", "t1"},      {"earnings statement", "t1"},
      {"wage statement", "t4"}, {"bank statement", "t5"}, {"Tax Return", "-"},
  };
  for (const auto& [name, id] : cases) {
    const TaxonomyEntry* found = find_taxonomy_term(index, name);
    EXPECT_EQ(found ? found->id : "-", id) << name;
  }
  // The index keeps t3 in its list although its only name already leads to t1.
  EXPECT_EQ(index.terms.size(), 5u);
  EXPECT_EQ(find_taxonomy_term(TaxonomyIndex{}, "anything"), nullptr);
}

// Pages are stored from 0 and shown from 1, so 0 to 2 reads "pages 1-3" and 3 to 3 reads "page 4".
// Documents c and d share both file name and pages, so a page range couldn't tell them apart and
// the id is shown instead. Document e has no end page and falls back to its id too. Without a file
// name the type is shown, with an id only when another document would read the same.
TEST(DocType, DisplayNames) {
  auto file = [](std::string id, std::optional<uint32_t> start, std::optional<uint32_t> end) {
    HostDocument d;
    d.id = std::move(id);
    d.file_name = "file.pdf";
    d.start_page = start;
    d.end_page = end;
    return d;
  };
  const std::vector<HostDocument> docs = {file("a", 0, 2),
                                          file("b", 3, 3),
                                          file("c", 4, 5),
                                          file("d", 4, 5),
                                          file("e", 6, std::nullopt),
                                          doc("f", "Pay Stub"),
                                          doc(std::nullopt, std::nullopt),
                                          doc("g", "W-2"),
                                          doc("h", "W-2")};
  const std::string_view expected[] = {"file.pdf (pages 1-3)",
                                       "file.pdf (page 4)",
                                       "file.pdf [c]",
                                       "file.pdf [d]",
                                       "file.pdf [e]",
                                       "Pay Stub",
                                       "",
                                       "W-2 [g]",
                                       "W-2 [h]"};
  for (size_t i = 0; i < docs.size(); ++i) {
    EXPECT_EQ(document_display_name(docs[i], docs), expected[i]) << i;
  }
  // Two documents without ids are one document to each other; a twin elsewhere leaves "?".
  HostDocument nameless = file("", 0, 0);
  // The helper always sets an id, so it has to be cleared here to get a document that has none.
  nameless.id.reset();
  const std::vector<HostDocument> twins = {nameless, nameless, file("z", 0, 0)};
  EXPECT_EQ(document_display_name(twins[0], twins), "file.pdf [?]");
}

TEST(DocType, MatchingThroughTheTaxonomy) {
  // The term list is a temporary that ends with this statement, so the index must not refer back
  // into it.
  const TaxonomyIndex index = index_taxonomy_terms(std::vector<catalog::TaxonomyTerm>{
      term("paystub", "Pay Stub", R"(["Paystub"])"), term("w2", "W-2", R"(["Wage Statement"])"),
      term("bank", "Bank Statement")});
  // The facts hold a list with no known name, a list that reaches w2 by alias and by label, and a
  // bare string. Each matching document must still come out once, however many accepted names lead
  // to it.
  const std::vector<json::Value> accepts_w2 = {
      json::parse(R"({"acceptableDocs":["nothing known", 5]})"),
      json::parse(R"({"acceptableDocs":["Wage Statement","W-2"]})"),
      json::parse(R"({"acceptableDocs":"W-2"})")};
  struct Case {
    std::string_view name;
    std::vector<HostDocument> docs;
    std::string_view requested;
    std::vector<json::Value> facts;
    std::string_view expected;
  };
  // The steps are tried in turn: the document's own type, then its additional types, then the
  // types the facts accept. A match by additional type reports the term of the document's own
  // type, so a request for a pay stub answers "a+0:w2;". A document without an id is left out of
  // the count as well, which is why b shows 0 others.
  const Case cases[] = {
      {"by type, through an alias, in notebook order",
       {doc("a", "paystub"), doc("b", "W-2"), doc("c", "Pay  stub")},
       "Pay Stub",
       {},
       "a+1:paystub;c+1:paystub;"},
      {"by additional type when no type matches",
       {doc("a", "W-2", {"Pay Stub"}), doc("b", "Bank Statement")},
       "PAYSTUB",
       {},
       "a+0:w2;"},
      {"accepted types when the requested one has no document",
       {doc("a", "W-2"), doc("b", "Bank Statement"), doc("c", "wage statement")},
       "Pay Stub",
       accepts_w2,
       "a+1:w2;c+1:w2;"},
      {"known type, nothing accepted: no loose match",
       {doc("a", "Pay Stub Copy"), doc("b", "pay stubs")},
       "Pay Stub",
       {},
       ""},
      {"documents without an id are never candidates",
       {doc(std::nullopt, "Pay Stub"), doc("b", "Pay Stub")},
       "Pay Stub",
       {},
       "b+0:paystub;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(match_acceptable_docs(c.docs, c.requested, c.facts, index)), c.expected)
        << c.name;
  }
}

// With an empty index no name resolves, so names are compared by containment in either direction:
// "Statement" is selected because the request contains it. The count is taken after the narrowing,
// so a shows 0 others although three were selected.
TEST(DocType, LooseMatchingForUnknownTypes) {
  const TaxonomyIndex empty;
  const std::vector<HostDocument> statements = {doc("a", "Bank Statement - Checking"),
                                                doc("b", "bank statement - savings"),
                                                doc("c", "Statement"), doc("d", std::nullopt)};
  // All three are selected by containment, then narrowed to the documents typed like the first.
  EXPECT_EQ(ids_of(match_acceptable_docs(statements, "bank statement", {}, empty)), "a+0;");
  // Types are compared in normal form when narrowing, so the two spellings stay together and each
  // counts the other.
  const std::vector<HostDocument> same_type = {doc("a", "Bank Statement"), doc("x", "Lease"),
                                               doc("b", "BANK STATEMENT")};
  EXPECT_EQ(ids_of(match_acceptable_docs(same_type, "bank statement", {}, empty)), "a+1;b+1;");

  // The facts' accepted names, unresolved, when the request itself matches nothing.
  const std::vector<HostDocument> others = {doc("a", "Lease Agreement"), doc("b", "Utility Bill"),
                                            doc("c", "utility bill"), doc("d", std::nullopt)};
  // "Bill" is contained in both utility bill types, and these are equal once normalized, so both
  // documents stay.
  const std::vector<json::Value> accepts_bill = {json::parse(R"({"acceptableDocs":["Bill"]})")};
  EXPECT_EQ(ids_of(match_acceptable_docs(others, "Proof of Address", accepts_bill, empty)),
            "b+1;c+1;");
  const std::vector<json::Value> accepts_anything = {json::parse(R"({"acceptableDocs":[""]})")};
  EXPECT_EQ(ids_of(match_acceptable_docs(others, "Proof of Address", accepts_anything, empty)),
            "a+0;");
  EXPECT_EQ(ids_of(match_acceptable_docs(others, "Proof of Address", {}, empty)), "");
}

TEST(DocType, HostListingEntries) {
  // Designated initializers must follow the order in which DocumentSummary declares its members,
  // so reordering that struct stops this from compiling. The page numbers are carried over as they
  // are, still counted from 0.
  const HostDocument d = host_document(notebooks::DocumentSummary{.additional_types = {"W-2"},
                                                                  .id = "d1",
                                                                  .name = "",
                                                                  .doc_type = "Pay Stub",
                                                                  .source_file_id = "f1",
                                                                  .start_page = 2,
                                                                  .end_page = 4});
  EXPECT_EQ(d.id, "d1");
  EXPECT_EQ(d.file_name, std::nullopt);
  EXPECT_EQ(d.document_type, "Pay Stub");
  EXPECT_EQ(d.file_id, "f1");
  EXPECT_EQ(d.start_page, 2u);
  EXPECT_EQ(d.additional_types, std::vector<std::string>{"W-2"});
}

}  // namespace
}  // namespace norva::recipe
