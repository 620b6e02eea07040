// Printed dates, typed values, corroboration, second-reading verdicts, reply values and the
// merging of one fact's results across documents.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/values/fact_paths.hpp"
#include "norva-recipe/src/values/printed_date.hpp"
#include "norva-recipe/src/values/typed_values.hpp"

namespace norva::recipe {
namespace {

// Checks how printed values are read and compared, from single dates and numbers up to one fact
// found in several documents. The parsers turn text into dates and numbers, the comparison helpers
// decide whether two spellings mean the same, and the grouping tests rely on such equality to tell
// agreement from conflict. Most cases sit in tables of input and expected text, with "none"
// standing for an empty result. No state is shared between tests.
std::string date_or_none(std::optional<CalendarDate> date) {
  return date ? calendar_date_text(*date) : "none";
}

TEST(PrintedDate, FullDateShapes) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Two-digit years pivot between 68 and 69: 3/5/68 is 2068 and 3/5/69 is 1969. Years of three or
  // five digits are refused, and both separators must be the same. A four-digit first piece makes
  // the order year, month, day; otherwise the month comes first, so 24-03-05 fails. Days are
  // checked against the calendar, leap years included. A time may follow a numeric date, with a
  // plain Z at most, since an offset such as +05:00 is refused.
  const Case cases[] = {
      {"02/30/2024", "none"},
      {"2/29/2024", "2024-02-29"},
      {"2/29/2023", "none"},
      {"3/5/24", "2024-03-05"},
      {"3/5/68", "2068-03-05"},
      {"3/5/69", "1969-03-05"},
      {"3/5/024", "none"},
      {"3/5/20245", "none"},
      {"2024/3/5", "2024-03-05"},
      {"2024-3-5", "2024-03-05"},
      {"24-03-05", "none"},  // month 24
      {"03-05/2024", "none"},
      {"3/5/-24", "none"},
      {"3/ 5/2024", "none"},
      {"99999999999/5/2024", "none"},  // a piece beyond 32 bits
      {"2024-03-99999999999", "none"},
      {"  03/05/2024\u00a0", "2024-03-05"},
      {"Mar. 5, 2024", "2024-03-05"},
      {"5 March 2024", "2024-03-05"},
      {"MARCH 5 2024", "2024-03-05"},
      {"Sept 30, 2024", "2024-09-30"},
      {"March 5th, 2024", "none"},
      {"March 5, 24", "none"},
      {"February 30, 2024", "none"},
      {"2024-03-05T10:15:00Z", "2024-03-05"},
      {"2024-03-05 10:15", "2024-03-05"},
      {"03/05/2024 9:05:07.123", "2024-03-05"},
      {"2024-03-05T10:15:00+05:00", "none"},
      {"March 5, 2024 10:15", "none"},
      {"2024-03-05T10:15:00.", "none"},
      {"2024-03-05T10", "none"},
      {"2024-03-05T123:15", "none"},
      {"", "none"},
      {"   ", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_or_none(parse_full_date(c.text)), c.expected) << c.text;
  }
}

TEST(PrintedDate, PartialShapesWidenByBound) {
  struct Case {
    std::string_view text;
    std::string_view start;
    std::string_view end;
  };
  // A partial date covers a span, and the bound picks its first or last day: 02/2024 gives
  // 2024-02-01 or 2024-02-29, but 02/2023 ends on the 28th. 3-24 is read as month and year, not as
  // a day in March. After a month name the year needs four digits, so March 24 is refused instead
  // of being guessed.
  const Case cases[] = {
      {"March 2024", "2024-03-01", "2024-03-31"},
      {"Sept. 2024", "2024-09-01", "2024-09-30"},
      {"02/2024", "2024-02-01", "2024-02-29"},
      {"02/2023", "2023-02-01", "2023-02-28"},
      {"2024-12", "2024-12-01", "2024-12-31"},
      {"3-24", "2024-03-01", "2024-03-31"},
      {"2024", "2024-01-01", "2024-12-31"},
      {"13/2024", "none", "none"},
      {"Ma 2024", "none", "none"},
      {"March 24", "none", "none"},
      {"99999999999/2024", "none", "none"},
      // A full date is returned as it is, whatever the bound.
      {"03/05/2024", "2024-03-05", "2024-03-05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_or_none(parse_printed_date(c.text, DateBound::Start)), c.start) << c.text;
    EXPECT_EQ(date_or_none(parse_printed_date(c.text, DateBound::End)), c.end) << c.text;
    // Exact accepts no widening, so the partial dates must all fail under it. The one complete
    // date is left out because it needs none.
    if (c.text != "03/05/2024") {
      EXPECT_EQ(date_or_none(parse_printed_date(c.text, DateBound::Exact)), "none") << c.text;
    }
  }
}

TEST(PrintedDate, MonthNames) {
  // A name matches when it is a beginning of the full month name, at least three letters long, in
  // either case. Two letters are too few, as "ma" could be March or May, and "septembers" runs
  // past the full name.
  const std::pair<std::string_view, std::optional<unsigned>> cases[] = {
      {"mar", 3},
      {"MARC", 3},
      {"march", 3},
      {"sept", 9},
      {"septembe", 9},
      {"jun", 6},
      {"ma", std::nullopt},
      {"mai", std::nullopt},
      {"septembers", std::nullopt},
      {"m4r", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [text, month] : cases) EXPECT_EQ(month_from_name(text), month) << text;
}

TEST(TypedValues, NumberText) {
  // Dollar signs, commas, percent signs and spaces, the no-break space included, are dropped
  // before reading. The percent sign does not scale: 12.5% is 12.5. Brackets do not mean a
  // negative number, so (12) is refused. A value too large for a double, such as 1e400, gives no
  // number, not infinity, and "$ ," has nothing left to read.
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"$1,250.00", 1250},   {"12.5%", 12.5},
      {"1 000", 1000},       {"1\u00a0000", 1000},
      {"-3e2", -300},        {"+7", 7},
      {".5", 0.5},           {"(12)", std::nullopt},
      {"12-", std::nullopt}, {"inf", std::nullopt},
      {"NaN", std::nullopt}, {"1e400", std::nullopt},
      {"", std::nullopt},    {"$ ,", std::nullopt},
      {"+-1", std::nullopt}, {"12abc", std::nullopt}};
  for (const auto& [text, number] : cases) EXPECT_EQ(parse_number_text(text), number) << text;
  // A long but finite number still reads.
  EXPECT_EQ(parse_number_text("0." + std::string(300, '0') + "1"), 1e-301);
}

TEST(TypedValues, TypedDatePatterns) {
  // The accepted shapes differ from those of parse_full_date. A month name needs the comma after
  // the day, so March 5 2024 fails here although MARCH 5 2024 passes there. The year-first slash
  // form, the partial name Marc and a trailing time are refused too, while two-digit years are
  // still widened: 03-05-24 is 2024-03-05.
  const std::pair<std::string_view, std::string_view> cases[] = {{"3/5/24", "2024-03-05"},
                                                                 {"03/05/2024", "2024-03-05"},
                                                                 {"3/5/69", "1969-03-05"},
                                                                 {" 2024-03-05 ", "2024-03-05"},
                                                                 {"03-05-24", "2024-03-05"},
                                                                 {"3-5-2024", "2024-03-05"},
                                                                 {"March 5, 2024", "2024-03-05"},
                                                                 {"mar 5, 2024", "2024-03-05"},
                                                                 {"Marc 5, 2024", "none"},
                                                                 {"March 5 2024", "none"},
                                                                 {"2/30/2024", "none"},
                                                                 {"2024/03/05", "none"},
                                                                 {"3/5/024", "none"},
                                                                 {"03/05/2024 10:15", "none"}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(date_or_none(parse_typed_date(text)), expected) << text;
  }
}

TEST(TypedValues, ValueShapes) {
  // Length is counted in characters, not bytes: é takes two bytes in UTF-8 and is still too short,
  // while AB passes. The long mix of letters and digits is flagged, but ten letters alone or ten
  // digits alone are not. For the last case the declared type decides, whatever the text.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"A", "string", "too-short"},      {"é", "string", "too-short"},
      {"AB", "string", "none"},          {"1HGCM82633A004352", "string", "high-entropy"},
      {"ABCDEFGHIJ", "string", "none"},  {"1234567890", "string", "none"},
      {"12-34567-89", "string", "none"}, {"yes", "boolean", "boolean"},
  };
  for (const auto& [value, type, flag] : cases) {
    const auto got = classify_value_shape(value, type);
    EXPECT_EQ(got ? value_shape_flag_text(*got) : "none", flag) << value;
  }
}

TEST(TypedValues, NormalizeForCompare) {
  // Symbols, commas and spaces go and letters become capitals, but a dot between digits stays, so
  // the decimals survive as 1250.00. Dots at either end are cut, which turns ".5." into "5" and
  // not into a fraction.
  EXPECT_EQ(normalize_for_compare("$1,250.00"), "1250.00");
  EXPECT_EQ(normalize_for_compare("Acme Co."), "ACMECO");
  EXPECT_EQ(normalize_for_compare(".5."), "5");
  // When no letter or digit is left there is nothing to compare, and the result is empty instead
  // of an empty string that would equal another one.
  EXPECT_EQ(normalize_for_compare("$ . -"), std::nullopt);
}

TEST(TypedValues, TextSupport) {
  struct Case {
    std::string_view value;
    std::string_view type;
    std::optional<std::string_view> text;
    TextSupport expected;
  };
  // Separators are ignored while matching, so 1,250.00 is found in 1 250.00, but a match must not
  // be part of a longer token. That is why 12 is missing from 1,125, from 1.25 and from x12, yet
  // found in "12." and "12, then", where the mark ends the number. Letter case is folded beyond
  // ASCII too, as in ZOË. A boolean or a one-letter value gets its own answer even when the text
  // holds exactly that value.
  const Case cases[] = {
      {"1,250.00", "number", "Total: $1 250.00 due", TextSupport::Found},
      {"12", "number", "paid 1,125 today", TextSupport::NotFound},
      {"12", "number", "paid 1.25 today", TextSupport::NotFound},
      {"12", "number", "paid 125 today", TextSupport::NotFound},
      {"12", "number", "the total was 12.", TextSupport::Found},
      {"12", "number", "12, then more", TextSupport::Found},
      {"12", "number", "x12", TextSupport::NotFound},
      {"2024-03-05", "date", "dated 2024/03/05", TextSupport::Found},
      {"ACME Inc", "string", "Borrower: acme, inc.", TextSupport::Found},
      {"Zoë Ávila", "string", "NAME: ZOË ÁVILA", TextSupport::Found},
      {"Zoë", "string", "NAME: ZOËL", TextSupport::NotFound},
      {"A", "string", "A", TextSupport::TooShort},
      {"1,2", "string", "12", TextSupport::Found},
      {"Acme", "string", std::nullopt, TextSupport::NoText},
      {"true", "boolean", "true", TextSupport::Boolean},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_support(c.value, c.type, c.text), c.expected)
        << c.value << " in " << c.text.value_or("(none)");
  }
  // One prepared text answers many values alike.
  const SupportText prepared("Loan No. 4471-22 dated 03/05/2024");
  // The slash matches the dash of 4471-22, whereas 447 is a mere beginning of 4471 and so is not
  // found.
  EXPECT_EQ(text_support("4471/22", "string", &prepared), TextSupport::Found);
  EXPECT_EQ(text_support("447", "string", &prepared), TextSupport::NotFound);
  // The cast names the overload that takes a prepared text; a null pointer there means the same as
  // an empty optional above.
  EXPECT_EQ(text_support("447", "string", static_cast<const SupportText*>(nullptr)),
            TextSupport::NoText);
}

TEST(TypedValues, DocumentVerdicts) {
  struct Case {
    std::string_view expected;
    std::string_view type;
    std::optional<std::string_view> observed;
    bool labels_agree;
    std::string_view verdict;
  };
  // Equality follows the declared type: the two spellings of 5 March 2024 agree as a date but
  // disagree as a string. Text agrees when the expected value is found inside a longer reading,
  // but 12 does not agree with 120. Differing labels turn an agreement into label-mismatch, and an
  // absent reading is not-read.
  const Case cases[] = {
      {"$1,250", "number", "1250.00", true, "agreed"},
      {"3/5/2024", "date", "2024-03-05", true, "agreed"},
      {"Acme Co", "string", "ACME CO.", true, "agreed"},
      {"Acme Co", "string", "ACME CO.", false, "label-mismatch"},
      {"Acme", "string", std::nullopt, true, "not-read"},
      {"Acme", "string", "Acme Corporation of Ohio", true, "agreed"},  // found inside
      {"12", "integer", "120", true, "disagreed"},
      {"3/5/2024", "string", "2024-03-05", true, "disagreed"},  // dates only for type date
  };
  for (const Case& c : cases) {
    EXPECT_EQ(document_verdict_label(c.expected, c.type, c.observed, c.labels_agree), c.verdict)
        << c.expected;
  }
}

TEST(TypedValues, SettledAndUnansweredEntries) {
  // One result per state: settled by agreement, answered but with a label mismatch, asked without
  // an answer, and not asked at all.
  std::vector<json::Value> results = {
      json::parse(R"({"differential":{"verdict":"agreed"}})"),
      json::parse(R"({"differential":{"verdict":"label-mismatch"}})"),
      json::parse(R"({"differential":{"unanswered":"omitted"}})"),
      json::parse(R"({})"),
  };
  std::vector<ReviewEntry> entries;
  // The last member is the entry's index into results, and it has to stay valid after entries are
  // removed from the list.
  for (size_t i = 0; i < results.size(); ++i)
    entries.push_back(ReviewEntry{fmt::format("p{}", i), "", "", "", i});
  // Removes the entries whose result already agreed, here p0 alone. The others keep their order
  // and their stored indexes, so p1 now sits at position 0 but still points to results[1].
  differential_verdict_fields(entries, results);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, "p1");
  EXPECT_EQ(entries[1].path, "p2");
  EXPECT_EQ(entries[2].path, "p3");

  // The span leaves out p1 and covers p2 and p3, which reach results[2] and results[3] through
  // their stored indexes, not through their positions in the span.
  mark_unanswered(std::span(entries).subspan(1), results, "error");
  EXPECT_EQ(json::to_string(results[1]), R"({"differential":{"verdict":"label-mismatch"}})");
  // The earlier reason "omitted" is overwritten, and in the next result the differential object is
  // created because there was none.
  EXPECT_EQ(json::to_string(results[2]), R"({"differential":{"unanswered":"error"}})");
  EXPECT_EQ(json::to_string(results[3]), R"({"differential":{"unanswered":"error"}})");
}

TEST(TypedValues, DocumentsArgument) {
  EXPECT_EQ(check_documents_arg(*json::parse(R"(["d1","d2"])").as_array(), "income"),
            (std::vector<std::string>{"d1", "d2"}));
  // An empty list is accepted and gives no ids; it is not treated as an error.
  EXPECT_TRUE(check_documents_arg(*json::parse("[]").as_array(), "income").empty());
  try {
    check_documents_arg(*json::parse(R"(["d1",7])").as_array(), "income");
    FAIL() << "a number among the ids is refused";
  } catch (const RecipeError& error) {
    EXPECT_EQ(error.kind(), RecipeErrorKind::Tool);
    // The message names the fact and prints the offending element as JSON, so a caller can see
    // which id to correct.
    EXPECT_STREQ(error.what(), "extract: `documents` for income must list document ids, got 7");
  }
}

TEST(FactPaths, ReplyValues) {
  // Chains the two steps a model reply goes through, finding the object in the text and mapping
  // paths to values, and prints the pairs in map order.
  const auto map_text = [](std::string_view reply) {
    std::string out;
    for (const auto& [path, value] : reply_values_map(first_json_object(reply))) {
      out += path + "=" + json::to_string(value) + ";";
    }
    return out;
  };
  EXPECT_EQ(
      map_text("Here you go:\n```json\n{\"values\":[{\"path\":\"a\",\"value\":1}]}\n```\nDone."),
      "a=1;");
  // Two objects in one reply give nothing, rather than the values of the first.
  EXPECT_EQ(map_text(R"({"values":[{"path":"a","value":1}]} and {"b":2})"), "");
  EXPECT_EQ(map_text(R"({"a":1,"b":"x"})"), R"(a=1;b="x";)");
  // A repeated path takes the later entry, and an entry without a value counts as null, so the 1
  // read first is lost. Entries whose path is missing or is not a string are skipped.
  EXPECT_EQ(map_text(R"({"values":[{"path":"a","value":1},{"path":"a"},{"value":3},{"path":4}]})"),
            "a=null;");
  // If "values" is not a list, the whole object is taken as a flat map of paths, and "values"
  // becomes a path like the others.
  EXPECT_EQ(map_text(R"({"values":"not a list","a":1})"), R"(a=1;values="not a list";)");
  EXPECT_EQ(map_text("no object } here {"), "");
  EXPECT_EQ(map_text("[1, {\"a\": 1}]"), "a=1;");  // only the object's text is read
}

TEST(FactPaths, UnresolvedResult) {
  // An unresolved fact still yields a full result, with found false and both document and value
  // null, so it has the same basic fields as a found one.
  EXPECT_EQ(
      json::to_string(resolve_fact_paths(json::parse(R"({"path":"income.gross"})"), 3, "Pay Stub",
                                         "no matching document in notebook")),
      R"({"__factIndex":3,"authoritativeDoc":"Pay Stub","document":null,"found":false,)"
      R"("path":"income.gross","unresolved":"no matching document in notebook","value":null})");
  // A path that is not a string becomes empty text instead of raising an error.
  EXPECT_EQ(resolve_fact_paths(json::parse(R"({"path":7})"), 0, "", "r")
                .find("path")
                ->as_string()
                ->view(),
            "");
}

TEST(FactPaths, ComparisonKeys) {
  // Strings are tried as a date, then as a number, and otherwise compared as lower-case words
  // without punctuation and with spaces collapsed. "$1,250.00", 1250 and 1.25e3 therefore share
  // the key num:1250, and "-0" joins num:0. Values that are neither strings nor numbers use their
  // JSON text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("March 5, 2024")", "date:2024-03-05"},
      {R"("03/05/2024")", "date:2024-03-05"},
      {R"("$1,250.00")", "num:1250"},
      {R"("0.50")", "num:0.5"},
      {"1250", "num:1250"},
      {"1.25e3", "num:1250"},
      {R"("-0")", "num:0"},
      {R"("Acme, Inc.")", "acme inc"},
      {R"("  ACME   Inc ")", "acme inc"},
      {R"("ÉCOLE  Ltée")", "école ltée"},
      {"null", "null"},
      {"true", "true"},
      {R"([1,"a"])", R"([1,"a"])"},
  };
  for (const auto& [value, key] : cases)
    EXPECT_EQ(comparison_key(json::parse(value)), key) << value;
}

std::string grouped_text(std::string_view results_json) {
  std::vector<json::Value> results;
  // Kept in a variable because the loop below walks the array that this value owns.
  const json::Value parsed = json::parse(results_json);
  for (const json::Value& r : *parsed.as_array()) results.push_back(r);
  // Takes the results by move, so the output is printed from the returned groups, with results
  // first and conflicts after them.
  const GroupedFacts grouped = group_facts_by_document(std::move(results));
  std::string out;
  for (const json::Value& r : grouped.results) out += json::to_string(r) + "\n";
  for (const json::Value& c : grouped.conflicts) out += "conflict " + json::to_string(c) + "\n";
  return out;
}

TEST(FactPaths, DocumentsThatAgree) {
  // The merged result keeps the first document's own spelling, not the comparison key: March 5,
  // 2024 and 03/05/2024 share date:2024-03-05, and the former is reported. Fact c has one found
  // value, so it gets no documentsAgreed, though both documents are listed as searched.
  EXPECT_EQ(
      grouped_text(R"([
        {"path":"d","authoritativeDoc":"Stub","__factIndex":0,"document":"a.pdf","value":"March 5, 2024","found":true},
        {"path":"d","authoritativeDoc":"Stub","__factIndex":0,"document":"b.pdf","value":"03/05/2024","found":true},
        {"path":"n","authoritativeDoc":"Stub","__factIndex":1,"document":"a.pdf","value":"$1,250.00","found":true},
        {"path":"n","authoritativeDoc":"Stub","__factIndex":1,"document":"b.pdf","value":"1250","found":true},
        {"path":"c","authoritativeDoc":"Stub","__factIndex":2,"document":"a.pdf","value":"Acme Inc.","found":true},
        {"path":"c","authoritativeDoc":"Stub","__factIndex":2,"document":"b.pdf","value":null,"found":false}
      ])"),
      R"({"__factIndex":0,"authoritativeDoc":"Stub","document":"a.pdf","documentsAgreed":["a.pdf","b.pdf"],"documentsSearched":["a.pdf","b.pdf"],"found":true,"path":"d","value":"March 5, 2024"}
{"__factIndex":1,"authoritativeDoc":"Stub","document":"a.pdf","documentsAgreed":["a.pdf","b.pdf"],"documentsSearched":["a.pdf","b.pdf"],"found":true,"path":"n","value":"$1,250.00"}
{"__factIndex":2,"authoritativeDoc":"Stub","document":"a.pdf","documentsSearched":["a.pdf","b.pdf"],"found":true,"path":"c","value":"Acme Inc."}
)");
}

TEST(FactPaths, DocumentsThatDisagree) {
  // The keys acme inc, acme incorporated and num:12 all differ, so no value is chosen: found
  // becomes false, value becomes null, and a separate high-severity conflict record is added.
  // Fields that described the dropped value, such as rawValue, review and retried, are not carried
  // over. A document that is a number stays 7 in the lists but shows as ? in the messages.
  EXPECT_EQ(
      grouped_text(R"([
        {"path":"employer","authoritativeDoc":"W-2","__factIndex":4,"document":"a.pdf","value":"Acme Inc","found":true,"rawValue":"Acme Inc","review":{"verdict":"supported"},"corroboration":"confirmed","differential":{},"retried":true},
        {"path":"employer","authoritativeDoc":"W-2","__factIndex":4,"document":"b.pdf","value":"Acme Incorporated","found":true},
        {"path":"employer","authoritativeDoc":"W-2","__factIndex":4,"document":7,"value":12,"found":true}
      ])"),
      R"({"__factIndex":4,"authoritativeDoc":"W-2","conflict":[{"document":"a.pdf","value":"Acme Inc"},{"document":"b.pdf","value":"Acme Incorporated"},{"document":7,"value":12}],"document":"a.pdf","documentsSearched":["a.pdf","b.pdf",7],"found":false,"path":"employer","unresolved":"documents disagree — a.pdf reports \"Acme Inc\"; b.pdf reports \"Acme Incorporated\"; ? reports 12","value":null}
conflict {"authoritativeDoc":"W-2","code":"document-conflict","conflict":[{"document":"a.pdf","value":"Acme Inc"},{"document":"b.pdf","value":"Acme Incorporated"},{"document":7,"value":12}],"message":"employer: 3 documents classified as \"W-2\" disagree — a.pdf reports \"Acme Inc\"; b.pdf reports \"Acme Incorporated\"; ? reports 12. No value was taken from either; confirm which document governs.","path":"employer","rule":"document-conflict","section":"Document consistency","severity":"high"}
)");
  // Acme Inc. and ACME, Inc agree.
  EXPECT_EQ(
      grouped_text(R"([
        {"path":"e","document":"a","value":"Acme Inc.","found":true},
        {"path":"e","document":"b","value":"ACME, Inc","found":true}])"),
      R"({"document":"a","documentsAgreed":["a","b"],"documentsSearched":["a","b"],"found":true,"path":"e","value":"Acme Inc."}
)");
}

// Disagreement needs two different documents. In the first case the values 1 and 2 both come from
// document a, so the first found one stands, with no conflict and no documentsSearched. In the
// second case b is chosen over the earlier a because of its "invalid" field, and the null document
// still counts as searched. In the last, the third result shares path and fact index with the
// first but has its own authoritativeDoc, which is enough to keep them apart.
TEST(FactPaths, OneDocumentAndNothingFound) {
  // Retries of one document are not a disagreement: the found one is kept as it is.
  EXPECT_EQ(grouped_text(R"([
        {"path":"p","document":"a","value":null,"found":false},
        {"path":"p","document":"a","value":"1","found":true,"retried":true},
        {"path":"p","document":"a","value":"2","found":true}])"),
            R"({"document":"a","found":true,"path":"p","retried":true,"value":"1"}
)");
  // Nothing found anywhere: the result that says why its value was refused is kept.
  EXPECT_EQ(
      grouped_text(R"([
        {"path":"p","document":"a","found":false,"value":null},
        {"path":"p","document":"b","found":false,"value":null,"invalid":"not a date"},
        {"path":"p","document":null,"found":false,"value":null}])"),
      R"({"document":"b","documentsSearched":["a","b",null],"found":false,"invalid":"not a date","path":"p","value":null}
)");
  // Different fact positions and requested types never merge; groups keep first-seen order.
  EXPECT_EQ(grouped_text(R"([
        {"path":"p","__factIndex":1,"document":"a","found":true,"value":"x"},
        {"path":"p","__factIndex":0,"document":"b","found":true,"value":"y"},
        {"path":"p","__factIndex":1,"authoritativeDoc":"T","document":"c","found":true,"value":"z"}])"),
            R"({"__factIndex":1,"document":"a","found":true,"path":"p","value":"x"}
{"__factIndex":0,"document":"b","found":true,"path":"p","value":"y"}
{"__factIndex":1,"authoritativeDoc":"T","document":"c","found":true,"path":"p","value":"z"}
)");
}

}  // namespace
}  // namespace norva::recipe
