// Import steps tidy a reference table before it is saved: trimming cells, dropping rows, filling
// blanks from the cell above, splitting one column into two, turning multi-line cells into
// several rows, and rewriting dates. Also here: their JSON forms, and the single function that
// applies a step to a table and reports what changed.
//
// Steps are stored with a context source and run again on every refresh, so each is deterministic
// and answers bad input with a message that tells a person what to fix. Callers run the steps in
// order and check the table's size after each one; the steps bound their own growth (256 MiB of
// text, 20,000,000 cells) before or while they copy.
//
// Reading: a step is a JSON object tagged by "op" (anywhere in the object); keys a step does not
// use are ignored; the JSON reader's own texts report a required key that is missing, a repeated
// key, an unknown op or a value of the wrong type ("missing field `column`", "unknown variant
// `x`, expected one of `fillDown`, ...", "invalid type: null, expected a string"). Writing:
// "op" first, then every key of the step in the order of its table (a dropRows step always
// carries "empty", "equals" and "startsWith", a trim step always "columns"); reading the written
// form back gives the same steps.
//
// Pure computations on values the caller owns; any thread. apply_import_step answers a failure
// as its message text (never throws for what the table or the step holds); the sheet may then
// be partly changed and the caller drops it. The JSON readers throw json::Error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-json/src/error.hpp"
#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::processing {

// ---- steps ---------------------------------------------------------------------------------

// "fillDown": blank cells of the column take the last non-blank text above them.
struct FillDownStep {
  std::string column;
};
// "dropRows": rows whose cell matches exactly one condition are removed. "empty" counts only
// when true; an absent (or null) "equals" or "startsWith" is no condition.
struct DropRowsStep {
  std::string column;
  bool empty = false;
  std::optional<std::string> equals;
  std::optional<std::string> starts_with;  // "startsWith"
};
// "splitLines": a cell of several lines becomes one row per line.
struct SplitLinesStep {
  std::string column;
};
// "splitColumn": the column is cut at the first separator into the two "into" columns.
struct SplitColumnStep {
  std::string column;
  std::string separator;
  std::vector<std::string> into;
};
// "parseDates": dates of the column are rewritten as YYYY-MM-DD; "format" is a pattern of
// YYYY, YY, MM, M, DD, D and separators, or "excel-serial" in any letter case.
struct ParseDatesStep {
  std::string column;
  std::string format;
};
// "trim": white space is trimmed around the cells of the named columns (all when none).
struct TrimStep {
  std::vector<std::string> columns;
};

// In the order of the ops in messages: fillDown, dropRows, splitLines, splitColumn,
// parseDates, trim.
using ImportStep = std::variant<FillDownStep, DropRowsStep, SplitLinesStep, SplitColumnStep,
                                ParseDatesStep, TrimStep>;

const json::RecordDesc& record_desc(const FillDownStep*);
const json::RecordDesc& record_desc(const DropRowsStep*);
const json::RecordDesc& record_desc(const SplitLinesStep*);
const json::RecordDesc& record_desc(const SplitColumnStep*);
const json::RecordDesc& record_desc(const ParseDatesStep*);
const json::RecordDesc& record_desc(const TrimStep*);

// The step's "op" text.
std::string_view import_step_op(const ImportStep& step) noexcept;

// One step at the reader's position (the record engine's kind of ImportStep, below, reads
// the same way).
ImportStep read_import_step(json::Reader& r);
// A whole JSON text holding a list of steps, read element by element; the first bad element
// refuses the whole list. Throws json::Error (its text ends with the position).
std::vector<ImportStep> parse_import_steps(std::string_view json_text);
// A list of steps out of an already parsed value (errors carry no position).
std::vector<ImportStep> import_steps_from_value(const json::Value& value);
void write_import_step(json::Writer& w, const ImportStep& step);
// The written form of a list of steps: a compact JSON array.
std::string import_steps_json(std::span<const ImportStep> steps);
// A failure to read a step list as the reader error "the steps aren't valid: {}" with the
// failure's whole text (no position of its own).
json::Error steps_invalid_error(const std::exception& failure);

// ---- the table a step works on --------------------------------------------------------------

using ImportCell = std::optional<std::string>;  // absent, or a text
using ImportRow = std::vector<ImportCell>;

// Every row holds exactly one cell per column; `row_numbers` holds one number per row, the row's
// number in the source file (rows split from one row share its number).
struct ImportSheet {
  std::vector<std::string> columns;
  std::vector<ImportRow> rows;
  std::vector<uint64_t> row_numbers;
};

// What a step did. JSON keys, in order: "op", "column", "changed", "unmatched", "examples".
struct ImportStepReport {
  std::string op;
  std::string column;  // for trim: the named columns joined with ", " (empty when none)
  uint64_t changed = 0;
  uint64_t unmatched = 0;             // cells the step could not handle
  std::vector<std::string> examples;  // at most kMaxStepExamples, "row {}: {}"
};
const json::RecordDesc& record_desc(const ImportStepReport*);

inline constexpr uint64_t kStepTextLimit = 268'435'456;  // "256 MB"
inline constexpr uint64_t kStepCellLimit = 20'000'000;
inline constexpr size_t kMaxStepExamples = 5;
inline constexpr size_t kStepExampleChars = 80;

// Applies one step to the sheet in place: its report, or the message of the check that failed.
std::variant<ImportStepReport, std::string> apply_import_step(ImportSheet& sheet,
                                                              const ImportStep& step);

// One step applied to a table that arrives in consecutive pieces, each holding the next rows in
// order under the step's input columns: the same changes, report and failures as
// apply_import_step over the whole table. The report counts over every piece (its examples are
// the first five of the whole table), fillDown carries its last text from piece to piece, and
// the growth limits count everything applied so far. The step borrows `step`.
class ImportStepPass {
 public:
  explicit ImportStepPass(const ImportStep& step);

  // Applies the step to the next piece in place; the message of the check that failed, after
  // which the pass is over (the piece may then be partly changed).
  std::optional<std::string> apply(ImportSheet& piece);
  const ImportStepReport& report() const noexcept { return report_; }
  ImportStepReport take_report() noexcept { return std::move(report_); }

  // What a step carries from one piece to the next.
  struct Carry {
    std::optional<std::string> fill_text;  // fillDown: the last non-blank text so far
    uint64_t copied = 0;                   // fillDown: bytes copied so far
    uint64_t rows_after = 0;               // splitLines: rows of the result so far
    uint64_t text_after = 0;               // splitLines: text of the result so far
  };

 private:
  const ImportStep& step_;
  ImportStepReport report_;
  Carry carry_;
};

// Index of the first column whose name is exactly `name`; otherwise the message
// 'there is no column "{}"; the columns are {}'.
std::variant<size_t, std::string> find_import_column(const ImportSheet& sheet,
                                                     std::string_view name);
// Counts one unmatched cell and keeps it as an example while the report has fewer than five:
// "row {}: {}" with the text cut to its first 80 characters and "…" appended when longer.
void record_unmatched_cell(ImportStepReport& report, uint64_t row_number, std::string_view text);

// The row filter of dropRows.
struct DropCondition {
  enum class Kind : uint8_t { Empty, Equals, StartsWith } kind = Kind::Empty;
  std::string text;  // for Equals and StartsWith
};
// Removes the rows whose cell at `column` matches; answers how many were removed.
uint64_t drop_matching_rows(ImportSheet& sheet, size_t column, const DropCondition& condition);

}  // namespace norva::processing

// The record engine's kind of a step, so that records of any component can hold steps.
namespace norva::json::detail {
template <>
struct KindOf<processing::ImportStep> {
  static Kind make();
};
}  // namespace norva::json::detail
