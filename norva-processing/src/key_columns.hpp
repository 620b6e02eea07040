// Key columns and sample records of a table whose header row is already chosen: the score that
// says how much a column looks like a key (an identifier that singles out a row, such as a loan
// number), the suggested key columns, the first rows as keyed records, and the preview of one
// sheet that an import shows before it runs.
//
// Pure computations on data in memory; any thread. Nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"
#include "norva-processing/src/import_steps.hpp"
#include "norva-processing/src/table_reader.hpp"

namespace norva::processing {

// True when the name, lower-cased, is "id", ends in "_id", "-id", "_num", "_number", "_no",
// "_code" or "_key", or is a business identifier: loan, account, customer, note or reference
// followed by number, num, no or id; parcel by id, number, num or no; property or borrower by id
// or number; with one white-space character or "_" allowed between ("Loan Number", "loan_no",
// "LoanID"; not "loan-number" or "loan  number").
bool is_key_like_column_name(std::string_view name);

struct KeyCandidate {
  std::string column;
  int64_t score = 0;
};

// The columns whose score is above 0, in column order. A column scores 10 when its name (or
// the name with white space as "_") looks like a key; 5 more when over 95 % of its present
// values are distinct, else 2 more when over 80 %; 3 less for a free-text word in the name
// (description, desc, note, comment, memo, address, name), 3 less for an amount word (amount,
// balance, rate, percent, total, sum, avg), 2 less for a time word (date, time, created,
// updated, modified).
std::vector<KeyCandidate> key_column_score(std::span<const std::string> columns,
                                           std::span<const TableRow> rows);

inline constexpr size_t kKeyScoreRows = 100;

// The candidates' names over the first 100 rows, highest score first, column order among
// equal scores; none without columns or rows.
std::vector<std::string> suggest_key_columns(std::span<const std::string> columns,
                                             std::span<const TableRow> rows);

// A table below its chosen header row.
struct HeaderedTable {
  std::string name;
  std::vector<std::string> columns;
  std::vector<TableRow> rows;  // data rows
  uint64_t total_rows = 0;     // passed through unchanged
  uint64_t header_row = 0;     // passed through unchanged
};

// Rows `first` up to (not including) `end`, both bounded by the row count, as JSON objects
// from column name to cell text (null when absent), keys in byte order; cells beyond the last
// column and columns beyond the last cell are left out; of two columns with one name the later
// one's value stays.
std::vector<json::Value> sample_row_records(const HeaderedTable& table, size_t first, size_t end);

// What a preview shows of one sheet. JSON keys, in order: "name", "columns", "sampleRows",
// "totalRows", "suggestedKeyColumns", "headerRow", and "stepReport" only when not empty.
struct TablePreview {
  std::string name;
  std::vector<std::string> columns;
  std::vector<json::Value> sample_rows;
  uint64_t total_rows = 0;
  std::vector<std::string> suggested_key_columns;
  uint64_t header_row = 0;
  std::vector<ImportStepReport> step_report;
};
const json::RecordDesc& record_desc(const TablePreview*);

// The preview of a table with its first `sample_count` rows; the step report left empty.
TablePreview sheet_preview(HeaderedTable table, size_t sample_count);

}  // namespace norva::processing
