// The SQL views of table sources: how each is named, the statement that defines it, and the plan
// that settles name clashes.
//
// View names are "v_" followed by a cleaned-up label: the source's role if it has a non-blank one,
// its name otherwise. Making a label safe keeps its ASCII letters and digits, lower-cased, and
// writes one "_" for each run of other characters between two kept ones; when nothing is left of
// the label, the name is "v_source_" and the source id's first eight ASCII letters and digits. The
// plan walks sources that have a role first, then by name and id (byte order); a name already taken
// gets "_" + the first eight letters and digits of the id.
//
// A view's first column is `key_value`; each column name that is not empty and holds no double
// quote, backslash or NUL adds the JSON member of that name; other names are skipped. The
// statement is the one place where outside text (column names, ids) stands in SQL text, since a
// view takes no parameters: names go in only quoted, and a NUL, which no quoting can carry,
// never.
//
// Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-context/src/records.hpp"

namespace norva::context {

// The view name for a label (no clash check).
std::string source_view_name(std::string_view label, std::string_view source_id);

// The label of a source: its role when not blank after trimming, else its name.
std::string_view source_view_label(std::string_view name, const std::optional<std::string>& role);

// "CREATE VIEW "{name}" AS SELECT key_value, ... FROM context_data WHERE source_id = '{id}'".
SourceViewStatement create_source_view(std::string_view view_name, std::string_view source_id,
                                       std::span<const std::string> column_names);

// One planned view per input, in planning order.
std::vector<SourceView> plan_source_views(std::vector<SourceViewInput> inputs);

// The column names of a stored `column_names` text; empty when it is not a JSON array of texts.
std::vector<std::string> view_column_names(std::string_view column_names_json);

// Whether a new table source named `name` (trimmed) with `role` (trimmed; none when blank) would
// move the view of an existing table source among `sources` to another name, so that what reads
// that view would get the new source's data instead. Gives the refusal for the earliest such source
// in planning order, or none. A role that a source already holds exactly skips the check (the role
// rule refuses it).
std::optional<std::string> view_takeover_refusal(std::span<const SourceRecord> sources,
                                                 std::string_view name,
                                                 const std::optional<std::string>& role);

// Whether a table is one of the two history tables, ASCII letters compared without case.
bool is_history_table(std::string_view table) noexcept;

}  // namespace norva::context
