#include "norva-processing/src/key_columns.hpp"
#include "norva-json/src/record.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace norva::processing {
namespace {

TEST(KeyColumns, KeyLikeNames) {
  const std::pair<const char*, bool> cases[] = {
      {"Loan Number", true},      {"loan_no", true},      {"LoanID", true},
      {"customer id", true},      {"ID", true},           {"x-id", true},
      {"branch_code", true},      {"Parcel Num", true},   {"LOAN\u00a0NUMBER", true},
      {"Reference_Number", true}, {"loan-number", false}, {"loan  number", false},
      {"propertynum", false},     {"identity", false},    {"loan", false},
      {"borrower no", false},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(is_key_like_column_name(name), key) << name;
}

// 100 rows: every column's values built from the row index.
std::vector<TableRow> scored_rows() {
  std::vector<TableRow> rows;
  for (int i = 0; i < 100; ++i) {
    rows.push_back({
        fmt::format("L{}", i),                   // Loan Number: all distinct
        fmt::format("{}.00", i),                 // Loan Amount: all distinct
        fmt::format("Member {}", i),             // Member Name: all distinct
        fmt::format("2024-01-{:02}", i % 100),   // Created Date: all distinct
        fmt::format("A{}", i < 91 ? i : 0),      // Account ID: 91 % distinct
        std::string(i % 3 ? "open" : "closed"),  // Status: two values
        std::nullopt,                            // id: no values
    });
  }
  return rows;
}

const std::vector<std::string> kScoredColumns = {
    "Loan Number", "Loan Amount", "Member Name", "Created Date", "Account ID", "Status", "id"};

TEST(KeyColumns, ScoresAndSuggestions) {
  const std::vector<TableRow> rows = scored_rows();
  std::vector<std::string> scores;
  for (const KeyCandidate& c : key_column_score(kScoredColumns, rows))
    scores.push_back(fmt::format("{} {}", c.column, c.score));
  EXPECT_EQ(scores, (std::vector<std::string>{"Loan Number 15", "Loan Amount 2", "Member Name 2",
                                              "Created Date 3", "Account ID 12", "id 10"}));
  EXPECT_EQ(suggest_key_columns(kScoredColumns, rows),
            (std::vector<std::string>{"Loan Number", "Account ID", "id", "Created Date",
                                      "Loan Amount", "Member Name"}));
  EXPECT_TRUE(suggest_key_columns(kScoredColumns, {}).empty());
  EXPECT_TRUE(suggest_key_columns({}, rows).empty());
}

TEST(KeyColumns, SuggestionsLookAtTheFirstHundredRows) {
  // "Code" is distinct over the first 100 rows only; later repeats are not looked at.
  std::vector<TableRow> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({fmt::format("c{}", i < 100 ? i : 0)});
  EXPECT_EQ(suggest_key_columns(std::vector<std::string>{"Code"}, rows),
            std::vector<std::string>{"Code"});
}

TEST(KeyColumns, SampleRecordsAndPreview) {
  HeaderedTable table;
  table.name = "Loans";
  table.columns = {"Amount", "b", "Amount"};
  table.rows = {{"1", std::nullopt, "2"}, {"3"}, {"4", "5", "6", "extra"}};
  table.total_rows = 3;
  table.header_row = 2;

  std::vector<std::string> records;
  for (const json::Value& v : sample_row_records(table, 1, 10))
    records.push_back(json::to_string(v));
  EXPECT_EQ(records, (std::vector<std::string>{R"({"Amount":"3"})", R"({"Amount":"6","b":"5"})"}));

  TablePreview preview = sheet_preview(table, 1);
  EXPECT_EQ(
      json::to_json(preview),
      R"({"name":"Loans","columns":["Amount","b","Amount"],"sampleRows":[{"Amount":"2","b":null}],)"
      R"("totalRows":3,"suggestedKeyColumns":["b","Amount","Amount"],"headerRow":2})");
}

}  // namespace
}  // namespace norva::processing
