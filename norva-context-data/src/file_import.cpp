/*
 * Imports a table file as a new source, previews its sheets, and refreshes an existing source's
 * rows from another file. An import streams the sheet: a scan settles columns and row count, a
 * trial run of the clean-up steps settles the final shape, and a last pass writes the rows, so a
 * file that doesn't fit is refused before the write begins. A refresh holds its tables in memory,
 * because it may have to compare the sheets' columns to find the right one. Expected problems come
 * back as refusal values and reader failures as SDK errors. A passed limit travels as an exception
 * until the import or refresh entry point turns it into a refusal.
 */
#include "norva-context-data/src/file_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "norva-context-data/src/facade.hpp"
#include "norva-context/src/error.hpp"
#include "norva-context/src/views.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::context_data {

namespace {

using context::ContextStoreError;
using context::ContextStoreErrorKind;
using context::PreparedRow;

// Reads the file's sheets, a reader failure turned into the kit's error; a limit passed while
// reading goes on as it is, for the operation to refuse (refused_past_limits).
template <class Read>
decltype(auto) reading(Read&& read) {
  try {
    return std::forward<Read>(read)();
  } catch (const processing::TableReadError& e) {
    // The limit error must keep its type, since refused_past_limits catches TableReadError and
    // looks at its kind; wrapped as an SDK error it would slip past that handler.
    if (e.kind() == processing::TableReadErrorKind::Limit) throw;
    throw table_read_error_to_sdk(e);
  }
}

// The operation's answer, or the refusal of a table past the import limits.
template <class Operation>
auto refused_past_limits(Operation&& operation) -> decltype(operation()) {
  try {
    return std::forward<Operation>(operation)();
  } catch (const processing::TableReadError& e) {
    if (e.kind() != processing::TableReadErrorKind::Limit) throw;
    // The refusal converts to whatever the operation returns, which suits both the import's
    // outcome and the refresh's optional outcome.
    return bad_request_refusal(e.what());
  }
}

// A name without an entry maps to itself, so the map needs to hold just the renames: with Nr to
// id, "Nr" gives "id" and "City" stays "City".
std::string mapped(const StringMap& column_map, const std::string& name) {
  const auto it = column_map.find(name);
  return it == column_map.end() ? name : it->second;
}

// Order and count are kept, duplicates included, so position j of the result still stands for
// column j of the table. StoredRowTexts relies on that.
std::vector<std::string> mapped_names(const StringMap& column_map,
                                      std::span<const std::string> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(mapped(column_map, name));
  return out;
}

// The rows of a table as they are stored: each row's data text, a JSON object from mapped column
// name to the cell's text (null for an absent cell; of two columns mapped to one name the later
// one's), and its key value, the key columns' cells joined with "|" (a column that is none of
// them, or an absent cell, as ""). The same texts as rows_with_keys over the row objects,
// written without building them, a piece of the table at a time.
class StoredRowTexts {
 public:
  // Both lists must hold mapped names, with one entry in names for each column of the table, in
  // table order. The views in the local map point into names, but the members keep their own text,
  // so the lists need not outlive the constructor.
  StoredRowTexts(std::span<const std::string> names, std::span<const std::string> key_columns) {
    std::map<std::string_view, size_t> winner;  // mapped name to its column, the last one kept
    for (size_t j = 0; j < names.size(); ++j) winner[names[j]] = j;
    members_.reserve(winner.size());
    // The map is walked in name order, so the JSON members are sorted by name and not by column.
    // Columns b, a, b give "a" from column 1 and "b" from column 2, counting from 0.
    for (const auto& [name, column] : winner) {
      std::string key;
      json::append_json_string(key, name);
      key += ':';
      members_.emplace_back(std::move(key), column);
    }
    for (const std::string& key : key_columns) {
      const auto it = winner.find(key);
      // A key that names no column keeps its place as an empty slot, so the parts after it don't
      // shift: keys id and x, with no column x and id 7, give "7|".
      keys_.push_back(it == winner.end() ? std::nullopt : std::optional<size_t>(it->second));
    }
  }

  // The rows of the piece, in order, after those already in `out`.
  void append(const processing::ImportSheet& table, std::vector<PreparedRow>& out) const {
    for (const processing::ImportRow& row : table.rows) {
      // The new record starts with empty texts, so nothing has to be cleared first. A row may be
      // shorter than the list of names, and its missing cells count as absent.
      append_row(out.emplace_back(), [&](size_t j) -> std::optional<std::string_view> {
        if (j < row.size() && row[j]) return *row[j];
        return std::nullopt;
      });
    }
  }
  // One row as the sheet's reader hands it, into `into` (its buffers reused).
  void write(const processing::TableRowView& row, PreparedRow& into) const {
    // append_row adds to what is there, so the texts of the row that used this record before must
    // go first. Clearing a string generally keeps its memory, which makes reuse cheap.
    into.data.clear();
    into.key_value.clear();
    append_row(into, [&](size_t j) -> std::optional<std::string_view> {
      // An empty cell counts as absent, like one past the end of the row, and is stored as null.
      if (j >= row.size() || row.cell(j).empty()) return std::nullopt;
      return row.cell(j);
    });
  }

 private:
  // Both row shapes come through here and differ just in cell_at, so the stored layout is the same
  // for either. With columns id and city, key id, and a row holding 7 and no city, data becomes
  // {"city":null,"id":"7"} and the key value "7".
  template <class CellAt>
  void append_row(PreparedRow& prepared, CellAt&& cell_at) const {
    std::string& data = prepared.data;
    data += '{';
    bool first = true;
    for (const auto& [key, column] : members_) {
      if (!first) data += ',';
      first = false;
      data += key;
      if (const std::optional<std::string_view> cell = cell_at(column)) {
        json::append_json_string(data, *cell);
      } else {
        data += "null";
      }
    }
    data += '}';
    for (size_t k = 0; k < keys_.size(); ++k) {
      // The separator comes before the slot is examined, so n key columns give n-1 separators even
      // when cells are absent: an absent first cell and a second cell 7 give "|7".
      if (k) prepared.key_value += '|';
      if (!keys_[k]) continue;
      if (const std::optional<std::string_view> cell = cell_at(*keys_[k])) {
        prepared.key_value += *cell;
      }
    }
  }

  std::vector<std::pair<std::string, size_t>> members_;  // `"name":` as JSON text, its column
  // Column index for each key column, in key order; no value where no column has that name.
  std::vector<std::optional<size_t>> keys_;
};

// The form for a whole table in memory, used by the refresh; the import writes through
// StoredRowTexts piece by piece instead.
std::vector<PreparedRow> table_rows(const processing::ImportSheet& table,
                                    std::span<const std::string> names,
                                    std::span<const std::string> key_columns) {
  std::vector<PreparedRow> out;
  out.reserve(table.rows.size());
  StoredRowTexts(names, key_columns).append(table, out);
  return out;
}

// Absent, empty and blank text all come out as none, so the code after it has one case to test.
// The result is a copy, because the trimmed view points into the argument.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Used both by the lookup before the file is read and by the failed write, so a caller gets the
// same message whichever one finds the conflict.
std::string name_taken(std::string_view name) {
  return fmt::format("A source named \"{}\" already exists", name);
}

}  // namespace

// The reader's text first becomes a store query error and is then wrapped, so callers receive it
// in the same form as a failure of the store itself.
sdk::SdkError table_read_error_to_sdk(const processing::TableReadError& error) {
  return sdk::SdkError::wrap(sdk::SdkErrorKind::Context,
                             std::make_exception_ptr(ContextStoreError::query(error.what())));
}

// The conflict is recognised by the table and column that SQLite names in its message, as in
// "UNIQUE constraint failed: context_sources.name". Renaming either in the schema means changing
// this text too, or a taken name stops being answered as a conflict.
bool is_source_name_conflict(std::string_view text) noexcept {
  return text.find("context_sources.name") != std::string_view::npos;
}

// An empty target means that the column keeps its name. Left in, it would map the column to an
// empty name: a to "" and b to "c" leaves just b to "c".
StringMap drop_empty_renames(const StringMap& column_map) {
  StringMap out;
  for (const auto& [from, to] : column_map) {
    if (!to.empty()) out.emplace(from, to);
  }
  return out;
}

// The columns must be the names before renaming, since the map's keys are compared with them. When
// several keys are unknown, the first in the map's own order is returned.
std::optional<std::string> first_unknown_rename(const StringMap& column_map,
                                                std::span<const std::string> columns) {
  for (const auto& [from, to] : column_map) {
    if (std::find(columns.begin(), columns.end(), from) == columns.end()) return from;
  }
  return std::nullopt;
}

namespace {

// What the steps make of a scanned sheet: the columns, the number of rows and the reports, from
// a run over its pieces that keeps none of them (no steps: the sheet as scanned).
struct CleanedShape {
  std::vector<std::string> columns;
  uint64_t rows = 0;
  std::vector<ImportStepReport> reports;
};

// The string alternative is the text of a step that failed; the caller turns it into a refusal.
std::variant<CleanedShape, std::string> clean_shape(processing::SheetRowReader& rows,
                                                    const SheetScan& scan,
                                                    std::span<const ImportStep> steps) {
  // Without steps the scan already holds the answer, which saves a whole reading of the sheet.
  if (steps.empty()) return CleanedShape{scan.columns, scan.data_rows, {}};
  CleanedShape out;
  StepStream stream(steps);
  reading([&] {
    for_each_table_piece(rows, scan, [&](processing::ImportSheet& piece) {
      // The steps change the piece in place, so its rows are counted and its columns taken after
      // this call. A piece of 100 rows from which the steps drop 10 adds 90.
      stream.feed(piece);
      out.rows += piece.rows.size();
      out.columns = std::move(piece.columns);
      return stream.wants_more();
    });
  });
  // The outcome of the steps is known once the last piece has been fed, so the count and columns
  // gathered above are not handed out until this has succeeded.
  std::variant<std::vector<ImportStepReport>, std::string> done = stream.finish();
  if (auto* text = std::get_if<std::string>(&done)) return std::move(*text);
  out.reports = std::move(std::get<std::vector<ImportStepReport>>(done));
  return out;
}

// The cheap checks come first: a missing name, missing key columns or a taken name is refused
// without opening the file.
ContextFileOutcome import_within_limits(sdk::NorvaKit& kit, const ContextFileImportConfig& config,
                                        std::string_view file_name,
                                        std::span<const uint8_t> bytes) {
  const StringMap column_map = drop_empty_renames(config.column_map);
  const std::string name(json::trim_unicode(config.name));
  if (name.empty()) return bad_request_refusal("Source name is required");
  if (config.key_columns.empty()) return bad_request_refusal("At least one key column is required");
  // This lookup spares the reading of the file but doesn't settle the matter, since another call
  // may take the name before the write; the store's own constraint is handled further down.
  if (kit_facade(kit).find_source_record_by_name(name)) {
    return conflict_refusal(name_taken(config.name));
  }

  // The file is read as often as needed and never held as a table: once to scan the chosen
  // sheet (the limits held while reading), once through the steps when there are any, and once
  // more while its rows are written.
  std::vector<processing::SheetRowReader> sheets =
      reading([&] { return processing::read_table_rows(bytes, file_name); });
  // Without a sheet name the first sheet is read. In a file with no sheets, begin equals end, so
  // that case falls into the refusal below with an empty name.
  auto chosen = sheets.begin();
  if (config.sheet_name) {
    chosen = std::find_if(sheets.begin(), sheets.end(), [&](const processing::SheetRowReader& s) {
      return s.name() == *config.sheet_name;
    });
  }
  if (chosen == sheets.end()) {
    return bad_request_refusal(
        fmt::format("Sheet \"{}\" not found", config.sheet_name.value_or("")));
  }
  // This refers into the vector of sheets, which must therefore stay alive and unchanged until the
  // last row has been written.
  processing::SheetRowReader& rows = *chosen;
  const SheetScan scan =
      reading([&] { return scan_sheet(rows, config.header_row, ImportLimits{}); });
  std::variant<CleanedShape, std::string> cleaned = clean_shape(rows, scan, config.steps);
  if (auto* text = std::get_if<std::string>(&cleaned)) return bad_request_refusal(std::move(*text));
  CleanedShape& shape = std::get<CleanedShape>(cleaned);
  // The count is taken after the steps, so a sheet whose rows are all dropped by them is refused
  // as well.
  if (shape.rows == 0) return bad_request_refusal("Sheet has no data rows");
  if (std::optional<std::string> rename = first_unknown_rename(column_map, shape.columns)) {
    return bad_request_refusal(fmt::format("columnMap renames \"{}\", which isn't a column{}",
                                           *rename,
                                           config.steps.empty() ? "" : " after the steps"));
  }
  // The caller gives key columns by their names before renaming, so they are checked against the
  // unmapped columns and mapped later. With Nr renamed to id, the key "Nr" passes here and is
  // stored as "id".
  if (std::optional<std::string> key = first_missing_column(config.key_columns, shape.columns)) {
    return bad_request_refusal(fmt::format("Key column \"{}\" not found in sheet columns", *key));
  }
  const std::optional<std::string> role = trimmed_or_none(config.role);
  if (std::optional<std::string> takeover =
          context::view_takeover_refusal(kit_facade(kit).list_source_records(), name, role)) {
    return conflict_refusal(std::move(*takeover));
  }

  ContextSourceCreateInput input;
  input.name = name;
  input.description =
      config.description ? std::string(json::trim_unicode(*config.description)) : "";
  // The type follows from the file name alone, not from the content; whatever isn't delimited text
  // by name is recorded as xlsx.
  input.type = processing::is_delimited_text_name(file_name) ? "csv" : "xlsx";
  input.file_name = std::string(file_name);
  input.key_columns = mapped_names(column_map, config.key_columns);
  input.column_names = mapped_names(column_map, shape.columns);
  // The map is stored beside the mapped names because a refresh reads the file's own headers again
  // and has to apply the same renames.
  input.column_map = column_map;
  input.file_hash = file_hash(bytes);
  input.role = role;
  // A csv source records no sheet name, so a later refresh goes through pick_sheet_by_columns,
  // which takes the only table there is.
  if (input.type != "csv") input.sheet_name = scan.name;
  input.header_row = static_cast<int64_t>(scan.header_row);

  // The rows are read, cleaned and written a piece at a time inside the write's transaction.
  const StoredRowTexts texts(input.column_names, input.key_columns);
  uint64_t written = 0;
  // The store calls this back with its writer during create_imported_source, so the locals it
  // refers to are still alive. The steps need a new stream, as the one in clean_shape has already
  // been fed and finished.
  auto feed = [&](const context::PreparedRowWriter& write) {
    StepStream stream(config.steps);
    std::vector<PreparedRow> batch;
    auto flush = [&] {
      write(batch);
      written += batch.size();
      batch.clear();
    };
    reading([&] {
      if (config.steps.empty()) {
        // Without steps a row goes from the reader to its stored texts directly, into buffers
        // that serve batch after batch.
        constexpr size_t kBatchRows = 4096;
        // The records are created once and overwritten batch after batch, so from the second batch
        // on those past the used count hold old rows. That is why hand_over passes just the first
        // part of the batch.
        batch.resize(kBatchRows);
        size_t used = 0;
        auto hand_over = [&] {
          write(std::span<const PreparedRow>(batch).first(used));
          written += used;
          used = 0;
        };
        for_each_data_row(rows, scan, [&](const processing::TableRowView& row, uint64_t) {
          texts.write(row, batch[used++]);
          if (used == kBatchRows) hand_over();
          return true;
        });
        // Hands over the rows that didn't fill a batch: 10000 rows go out as 4096, 4096 and 1808.
        // A count that divides evenly ends with an empty batch.
        hand_over();
        // Leaves the reading lambda and not the feed, so the check of the row count below still
        // runs.
        return;
      }
      for_each_table_piece(rows, scan, [&](processing::ImportSheet& piece) {
        // The steps must come before the texts, because texts holds column positions of the
        // cleaned table and not of the sheet.
        stream.feed(piece);
        texts.append(piece, batch);
        flush();
        return true;
      });
    });
    // The steps ran over the same rows before: another outcome now is a fault of this program.
    if (written != shape.rows || std::holds_alternative<std::string>(stream.finish())) {
      // Neither handler around the write catches this type, so it leaves the import as an
      // exception and not as a refusal.
      throw std::logic_error("the import's rows changed between its readings");
    }
  };
  ImportedFile imported;
  try {
    // The row count is passed before any row has been written; it comes from the earlier pass,
    // which is why feed compares its own count with it.
    imported.source = kit_facade(kit).create_imported_source(input, feed, shape.rows,
                                                             written_steps(config.steps));
  } catch (const ContextStoreError& e) {
    // Reached when the name was taken after the lookup above. Other SQLite errors don't match the
    // text and are rethrown.
    if (e.kind() == ContextStoreErrorKind::Sqlite && is_source_name_conflict(e.what())) {
      return conflict_refusal(name_taken(config.name));
    }
    // The role can likewise be claimed between the check and the write, so the store's answer
    // becomes the same kind of refusal.
    if (e.kind() == ContextStoreErrorKind::RoleTaken ||
        e.kind() == ContextStoreErrorKind::ViewTakeover) {
      return conflict_refusal(e.what());
    }
    throw;
  }
  imported.rows_imported = written;
  // The reports are those of the trial run; the stream that ran during the write is asked just
  // whether it failed.
  imported.step_report = std::move(shape.reports);
  return imported;
}

}  // namespace

// The limit handler encloses the whole import, so a limit passed in any of its readings becomes a
// refusal.
ContextFileOutcome import_file(sdk::NorvaKit& kit, const ContextFileImportConfig& config,
                               std::string_view file_name, std::span<const uint8_t> bytes) {
  return refused_past_limits([&] { return import_within_limits(kit, config, file_name, bytes); });
}

SheetList preview_file(const FileParams& params, std::span<const uint8_t> bytes) {
  std::optional<SheetPin> pin;
  // A pin needs both a sheet name that isn't empty and a header row that lenient_row accepts;
  // otherwise the preview runs without one. A passed limit leaves this function as an exception,
  // since the sheet list it returns is not a refusal.
  if (params.sheet_name && !params.sheet_name->empty() && params.header_row) {
    if (const std::optional<uint64_t> row = lenient_row(*params.header_row)) {
      pin = SheetPin{*params.sheet_name, *row};
    }
  }
  return reading([&] { return preview_sheets(bytes, params.file_name, kPreviewSampleRows, pin); });
}

// ---- refresh ---------------------------------------------------------------------------------

namespace {

// A name that the reader makes up for a blank header cell: "Column_" and one or more digits.
bool is_generated_name(std::string_view name) {
  constexpr std::string_view kPrefix = "Column_";
  // The length test is needed because all_of is true for an empty range, which would let a bare
  // "Column_" through. "Column_12" counts as generated and "Column_1a" does not.
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The stored column names and the column map's keys, without generated names.
std::set<std::string, std::less<>> recorded_column_names(const ContextSource& source) {
  // Stored column names are the mapped ones and the map's keys are the file's own, so a renamed
  // column is recognised under either name. Generated names are left out because unrelated sheets
  // with blank headers could share them.
  std::set<std::string, std::less<>> names;
  for (const std::string& name : source.column_names) {
    if (!is_generated_name(name)) names.insert(name);
  }
  for (const auto& [from, to] : source.column_map) {
    if (!is_generated_name(from)) names.insert(from);
  }
  return names;
}

// The sheet of a source that does not record which one it reads: the only one, or the one whose
// columns alone match most of the recorded names; otherwise the candidates' names (all sheets'
// when none matches at all). No sheet at all gives neither.
struct SheetPick {
  // Points into the caller's vector, which must not change while it is in use; equals its end when
  // no sheet was chosen.
  std::vector<SheetTable>::iterator table;
  std::vector<std::string> candidates;
};
SheetPick pick_sheet_by_columns(std::vector<SheetTable>& tables, const ContextSource& source) {
  // A single table is taken without comparing names. With none, begin equals end and there are no
  // candidates, which the caller reads as a file without worksheets.
  if (tables.size() <= 1) return {tables.begin(), {}};
  const std::set<std::string, std::less<>> recorded = recorded_column_names(source);
  std::vector<size_t> scores;
  for (const SheetTable& t : tables) {
    scores.push_back(static_cast<size_t>(
        std::count_if(t.table.columns.begin(), t.table.columns.end(),
                      [&](const std::string& name) { return recorded.contains(name); })));
  }
  const size_t best = *std::max_element(scores.begin(), scores.end());
  SheetPick pick{tables.end(), {}};
  for (size_t i = 0; i < tables.size(); ++i) {
    // Scores 3, 1, 3 leave two candidates and no choice, while 3, 1, 0 choose the first sheet.
    // When the best score is 0, every sheet becomes a candidate.
    if (best == 0 || scores[i] == best) pick.candidates.push_back(tables[i].name);
  }
  if (best > 0 && pick.candidates.size() == 1) {
    pick.table =
        tables.begin() +
        static_cast<std::ptrdiff_t>(std::find(scores.begin(), scores.end(), best) - scores.begin());
    pick.candidates.clear();
  }
  return pick;
}

// The table after the steps, or none when there is none or a step fails.
std::optional<SheetTable> clean_sheet_quietly(std::optional<SheetTable> table,
                                              std::span<const ImportStep> steps) {
  // This serves the search for a better header row, so a failed step just means that no suggestion
  // is made.
  if (!table) return std::nullopt;
  std::variant<StepRun, std::string> ran = run_import_steps(std::move(*table), steps);
  if (auto* run = std::get_if<StepRun>(&ran)) return std::move(run->table);
  return std::nullopt;
}

// The re-read table when it was read from another header row and carries every key column.
std::optional<SheetTable> find_carrying_header_row(std::optional<SheetTable> reread,
                                                   uint64_t header_row_used,
                                                   std::span<const std::string> key_columns,
                                                   const StringMap& column_map) {
  if (!reread || reread->header_row == header_row_used) return std::nullopt;
  // A source's key columns are stored under their mapped names, so the headers read here must be
  // mapped before the comparison. The import compares unmapped names instead.
  const std::vector<std::string> names = mapped_names(column_map, reread->table.columns);
  if (first_missing_column(key_columns, names)) return std::nullopt;
  return reread;
}

ContextFileRefusal with_sheet_names(std::string message, std::vector<std::string> sheet_names) {
  ContextFileRefusal refusal = bad_request_refusal(std::move(message));
  refusal.sheet_names = std::move(sheet_names);
  return refusal;
}

}  // namespace

namespace {

// No value means that the source wasn't found, while a refusal is a value. The store isn't changed
// before replace_table_rows near the end, so each return above that call leaves the source's rows
// as they were.
std::optional<ContextFileOutcome> refresh_within_limits(sdk::NorvaKit& kit, std::string_view id,
                                                        std::string_view file_name,
                                                        std::span<const uint8_t> bytes) {
  const std::optional<ContextSource> source = kit_facade(kit).get_source(id);
  if (!source) return std::nullopt;
  if (source->type == context::kBlobSourceType) {
    return bad_request_refusal(
        "A reference file is replaced by importing it again under the same name, not by a "
        "refresh.");
  }
  const StringMap column_map = drop_empty_renames(source->column_map);
  std::optional<std::string> sheet_name = source->sheet_name;
  // An empty stored name is treated like none, so the sheet is then sought by its columns.
  if (sheet_name && sheet_name->empty()) sheet_name.reset();

  // Header rows count from 1. A missing, zero or negative value becomes 1, and testing before the
  // cast keeps a negative number from turning into a huge unsigned one.
  const uint64_t header_row = source->header_row && *source->header_row > 1
                                  ? static_cast<uint64_t>(*source->header_row)
                                  : 1;
  SheetTables read = reading([&] { return read_sheet_tables(bytes, file_name, header_row); });
  auto chosen = read.tables.end();
  if (sheet_name) {
    chosen = std::find_if(read.tables.begin(), read.tables.end(),
                          [&](const SheetTable& t) { return t.name == *sheet_name; });
    if (chosen == read.tables.end()) {
      return with_sheet_names(
          fmt::format("This source reads the \"{}\" sheet, which is not in {}. Nothing was "
                      "replaced \u2014 re-point this source at one of its sheets, then refresh "
                      "again.",
                      *sheet_name, file_name),
          std::move(read.sheet_names));
    }
  } else {
    SheetPick pick = pick_sheet_by_columns(read.tables, *source);
    // No table and no candidates means that the file has no sheets; no table but some candidates
    // means that the columns didn't decide between them.
    if (pick.table == read.tables.end() && pick.candidates.empty()) {
      return bad_request_refusal(fmt::format("{} has no worksheets.", file_name));
    }
    if (pick.table == read.tables.end()) {
      return with_sheet_names(
          fmt::format("This source predates recording which sheet it reads, and its columns do "
                      "not identify one sheet of {} (candidates: {}). Nothing was replaced "
                      "\u2014 set the sheet on this source, then refresh again.",
                      file_name, fmt::join(pick.candidates, ", ")),
          std::move(read.sheet_names));
    }
    chosen = pick.table;
  }
  // The row that was read may differ from the row asked for. If row 3 is recorded and the table
  // was read from row 1, the refresh stops and suggests 1. A source that records no header row
  // skips this check.
  if (source->header_row && static_cast<int64_t>(chosen->header_row) != *source->header_row) {
    ContextFileRefusal refusal = bad_request_refusal(fmt::format(
        "This source reads its column names from row {} of \"{}\", which {} does not have. "
        "Nothing was replaced \u2014 re-point this source at the row this file uses, then "
        "refresh again.",
        *source->header_row, chosen->name, file_name));
    refusal.suggested_header_row = chosen->header_row;
    return refusal;
  }

  // The steps come from the source's stored record. If they can't be parsed the refresh is
  // refused, since going on without them would replace cleaned rows with raw ones.
  std::vector<ImportStep> steps;
  if (std::optional<context::SourceRecord> record = kit_facade(kit).find_source_record(id);
      record && record->import_steps) {
    try {
      steps = processing::parse_import_steps(*record->import_steps);
    } catch (const json::Error& e) {
      return bad_request_refusal(fmt::format(
          "This source's clean-up steps can't be read ({}). Nothing was replaced.", e.what()));
    }
  }
  // The name is copied because the chosen table is moved into the steps on the next line, and the
  // search for another header row may still need it.
  const std::string sheet_read = chosen->name;
  std::variant<StepRun, std::string> ran = run_import_steps(std::move(*chosen), steps);
  // Releases the other sheets, which are no longer needed. It also makes chosen invalid, so the
  // code below uses the table inside the run.
  read.tables.clear();
  if (const auto* text = std::get_if<std::string>(&ran)) {
    return bad_request_refusal(
        fmt::format("This source's clean-up steps no longer fit {}: {}. Nothing was replaced.",
                    file_name, *text));
  }
  StepRun& run = std::get<StepRun>(ran);
  const SheetTable& table = run.table;
  if (table.table.rows.empty()) return bad_request_refusal("No data in file");

  const std::vector<std::string> names = mapped_names(column_map, table.table.columns);
  std::vector<std::string> missing;
  for (const std::string& key : source->key_columns) {
    if (std::find(names.begin(), names.end(), key) == names.end()) missing.push_back(key);
  }
  // Before refusing, the same sheet is read once more with no header row given, and the same steps
  // are applied. If that reading used another row and carries all the key columns, the refusal
  // suggests its row.
  if (!missing.empty()) {
    std::optional<SheetTable> carrying = find_carrying_header_row(
        clean_sheet_quietly(
            reading([&] { return read_named_sheet(bytes, file_name, sheet_read, std::nullopt); }),
            steps),
        table.header_row, source->key_columns, column_map);
    ContextFileRefusal refusal = bad_request_refusal(fmt::format(
        "The \"{}\" sheet in {} is missing this source's key column(s): {}. Nothing was "
        "replaced.{}",
        table.name, file_name, fmt::join(missing, ", "),
        carrying ? fmt::format(" Row {} of that sheet does carry them.", carrying->header_row)
                 : std::string()));
    if (carrying) refusal.suggested_header_row = carrying->header_row;
    return refusal;
  }

  SourceFileFields fields;
  fields.column_names = names;
  fields.file_name = std::string(file_name);
  fields.file_hash = file_hash(bytes);
  // A csv source keeps what it had recorded. For the others the sheet just read is recorded, so a
  // source that was matched by its columns has a sheet name for the next refresh.
  fields.sheet_name = source->type == "csv" ? source->sheet_name : std::optional(table.name);
  fields.header_row = static_cast<int64_t>(table.header_row);
  size_t written = 0;
  std::optional<ContextSource> replaced =
      kit_facade(kit).replace_table_rows(id, fields, [&](std::span<const std::string> key_columns) {
        // The rows are built with the key columns that the store hands to this callback, not with
        // those of the source read at the start.
        std::vector<PreparedRow> rows = table_rows(table.table, names, key_columns);
        written = rows.size();
        return rows;
      });
  // The store found nothing to replace, which is answered like an unknown id even though the
  // source was there at the start.
  if (!replaced) return std::nullopt;
  ImportedFile imported;
  imported.source = std::move(*replaced);
  imported.rows_imported = written;
  imported.step_report = std::move(run.reports);
  return imported;
}

}  // namespace

// A passed limit becomes a refusal inside the optional, so it can't be mistaken for the empty
// answer of an unknown id.
std::optional<ContextFileOutcome> refresh_source(sdk::NorvaKit& kit, std::string_view id,
                                                 std::string_view file_name,
                                                 std::span<const uint8_t> bytes) {
  return refused_past_limits([&]() -> std::optional<ContextFileOutcome> {
    return refresh_within_limits(kit, id, file_name, bytes);
  });
}

}  // namespace norva::context_data
