/*
 * Runs one recipe over a list of notebooks and turns the outcomes into table rows, counters and
 * summed counts. The loop in run_batch keeps the source's order and adds one row per notebook:
 * skipped, failed, or built from the outcome JSON of the run. Counters and totals live only for
 * one batch and are filled along the way, then put into words at the end. The same rows feed the
 * saved Markdown report and the reply to the model. The text helpers keep names and recipe output
 * from breaking the table, and the preview code uses some of them as well.
 */
#include "norva-recipe-tools/src/group_batch.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-recipe-check/src/run_host.hpp"

namespace norva::recipe_tools {

namespace {

using json::Value;

// Counted in characters, not bytes. The ellipsis comes on top, so a clipped text can have 161.
constexpr size_t kDetailChars = 160;

// One entry per count name. `notebooks` leaves out zero values: runs that report 2, 0 and 3 give a
// sum of 5 in 2 notebooks.
struct Total {
  double sum = 0;
  uint64_t notebooks = 0;
};

// A run that was started raises exactly one of these. Skipped notebooks have no counter, because
// summary_text derives them from the rest, so a new outcome needs a counter that is also included
// there.
struct Counters {
  uint64_t succeeded = 0;
  uint64_t failed = 0;
  uint64_t stopped_by_recipe = 0;
  uint64_t reported_error = 0;
  uint64_t stopped_by_officer = 0;
};

// Ready has no reason to be skipped and falls through to the empty text. The switch has no
// default, so a compiler can warn when a new Readiness value is added.
const char* skipped_detail(Readiness readiness) {
  switch (readiness) {
    case Readiness::Missing: return "notebook no longer exists";
    case Readiness::Trashed: return "in the trash";
    case Readiness::Importing: return "still importing";
    case Readiness::IngestError: return "ingest error";
    case Readiness::Ready: break;
  }
  return "";
}

// Accepts a null object and answers nothing for an absent member or one that is not a string, so
// completed_row can ask a missing result without checking first.
std::optional<std::string> member_string(const Value* object, std::string_view key) {
  const Value* value = object ? object->find(key) : nullptr;
  if (!value || !value->as_string()) return std::nullopt;
  return value->as_string()->str();
}

// The row of one completed run, and what it adds to the counters and totals.
std::string completed_row(const BatchNotebook& notebook, const Value& outcome, Counters& counters,
                          std::map<std::string, Total, std::less<>>& totals) {
  const Value* run_id = outcome.find("runId");
  const std::string run =
      run_id && run_id->as_string() ? run_id->as_string()->str() : std::string();
  // A missing or unreadable step count shows as 0 and does not spoil the row.
  const Value* steps_value = outcome.find("completedSteps");
  const uint64_t steps = steps_value ? steps_value->as_u64().value_or(0) : 0;
  const Value* stopped = outcome.find("cancelled");
  // Cancellation is looked at before the result, and the early return keeps the partial counts of
  // a stopped run out of the totals.
  if (stopped && stopped->as_bool() == std::optional(true)) {
    ++counters.stopped_by_officer;
    return fmt::format("| {} | stopped by the officer | {} step(s) | {} |",
                       escape_cell(notebook.name), steps, escape_cell(run));
  }
  const Value* output = outcome.find("result");
  // A result that is not an object is treated as absent: the run still counts as ok and its detail
  // is the step count.
  if (output && !output->is_object()) output = nullptr;

  // The row stays "ok" unless the status, trimmed and cleaned, is exactly "error", "failed" or
  // "stopped". " failed " becomes "recipe reported an error"; "done" or no status at all stays
  // "ok".
  std::string word = "ok";
  if (const std::optional<std::string> status = member_string(output, "status")) {
    const std::string clipped = clip_detail(json::trim_unicode(*status));
    if (clipped == "error" || clipped == "failed") {
      word = "recipe reported an error";
    } else if (clipped == "stopped") {
      word = "stopped by the recipe";
    }
  }
  if (word == "ok") ++counters.succeeded;
  if (word == "recipe reported an error") ++counters.reported_error;
  if (word == "stopped by the recipe") ++counters.stopped_by_recipe;

  std::vector<std::string> count_parts;
  if (const Value* counts = output ? output->find("counts") : nullptr) {
    if (const Value::Object* members = counts->as_object()) {
      for (const auto& [name, value] : *members) {
        const std::optional<double> number = value.is_number() ? value.as_f64() : std::nullopt;
        // Infinite and NaN values are left out, as a single one would spoil the sum for the whole
        // batch.
        if (!number || !std::isfinite(*number)) continue;
        // Totals are keyed by the full name and clipped only when shown, so two long names with
        // the same beginning stay apart. The entry is created even for the value 0, which then
        // shows as 0 in 0 notebooks.
        Total& total = totals[name.str()];
        total.sum += *number;
        if (*number != 0) ++total.notebooks;
        count_parts.push_back(fmt::format("{} {}", clip_detail(name), number_text(*number)));
      }
    }
  }
  // The step count is only the fallback. The first of headline, reason and error that is not blank
  // replaces it, in that order.
  std::string detail = fmt::format("{} step(s)", steps);
  for (std::string_view key : {"headline", "reason", "error"}) {
    const std::optional<std::string> text = member_string(output, key);
    if (text && !json::is_blank(*text)) {
      detail = clip_detail(json::trim_unicode(*text));
      break;
    }
  }
  // Counts of flags 2 and passed 5 give " (flags 2, passed 5)". The suffix is added after the
  // detail was clipped, so a long headline cannot push the counts out.
  std::string suffix;
  if (!count_parts.empty()) {
    suffix = " (";
    for (size_t i = 0; i < count_parts.size(); ++i) suffix += (i > 0 ? ", " : "") + count_parts[i];
    suffix += ")";
  }
  // Detail and suffix are escaped together, since a count name may hold a bar as well. `word` is
  // one of the fixed texts above and needs no escaping.
  return fmt::format("| {} | {} | {} | {} |", escape_cell(notebook.name), word,
                     escape_cell(detail + suffix), escape_cell(run));
}

// With 10 notebooks, 6 succeeded, 1 failed and 1 reported error, the text is "6 succeeded, 1
// failed, 1 reported an error, 2 skipped". The subtraction is unsigned, so no notebook may be
// counted twice.
std::string summary_text(const Counters& c, size_t notebooks) {
  const uint64_t skipped = notebooks - (c.succeeded + c.failed + c.stopped_by_recipe +
                                        c.reported_error + c.stopped_by_officer);
  std::string extras;
  if (c.stopped_by_recipe > 0)
    extras += fmt::format(", {} stopped by the recipe", c.stopped_by_recipe);
  if (c.reported_error > 0) extras += fmt::format(", {} reported an error", c.reported_error);
  if (c.stopped_by_officer > 0)
    extras += fmt::format(", {} stopped by the officer", c.stopped_by_officer);
  return fmt::format("{} succeeded, {} failed{}, {} skipped", c.succeeded, c.failed, extras,
                     skipped);
}

// The map is ordered by name, so the entries come out in the same order whatever the order of the
// runs.
std::string totals_text(const std::map<std::string, Total, std::less<>>& totals) {
  std::string entries;
  for (const auto& [name, total] : totals) {
    if (!entries.empty()) entries += "; ";
    entries += fmt::format("{} {} in {} notebook(s)", clip_detail(name), number_text(total.sum),
                           total.notebooks);
  }
  return fmt::format("Totals: {}.", entries);
}

// The row without its outer bars and the white space around it.
std::string_view reply_line(std::string_view row) {
  while (!row.empty() && row.front() == '|') row.remove_prefix(1);
  while (!row.empty() && row.back() == '|') row.remove_suffix(1);
  // "| Loan A | ok | 3 step(s) | r1 |" becomes "Loan A | ok | 3 step(s) | r1"; the bars between
  // cells stay.
  return json::trim_unicode(row);
}

}  // namespace

Readiness readiness_of(const std::vector<notebooks::NotebookListEntry>& library,
                       std::string_view notebook_id) {
  const auto entry =
      std::find_if(library.begin(), library.end(),
                   [&](const notebooks::NotebookListEntry& n) { return n.id == notebook_id; });
  if (entry == library.end()) return Readiness::Missing;
  // Trash comes before status, because a trashed notebook may also be analyzed and must not run.
  if (entry->trashed) return Readiness::Trashed;
  if (entry->status.empty() || entry->status == "analyzed" || entry->status == "completed")
    return Readiness::Ready;
  if (entry->status == "error") return Readiness::IngestError;
  // A status word not named above ends up here, so an unknown one leads to a skip and not to a
  // run.
  return Readiness::Importing;
}

std::string source_label(const BatchSource& source) {
  if (source.group) return fmt::format("group \"{}\"", chat::clip_label(source.label));
  return fmt::format("the selection ({})", chat::clip_label(source.label));
}

std::string number_text(double value) {
  // The size test comes before the cast, which would be undefined for a value outside int64_t.
  // Below 10^15 a double holds whole numbers exactly, so 3.0 gives "3" with nothing lost.
  if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 1e15) {
    return fmt::format("{}", static_cast<int64_t>(value));
  }
  // Fixed notation gets long at the extremes: the largest finite double has 309 digits before the
  // point. 400 characters leave room for that and for the sign.
  char buffer[400];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

std::string escape_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is fine for UTF-8, where the bytes of a multi-byte character never equal a
  // bar or a line feed. Left as they are, a bar would open a new cell and a line feed would end
  // the table row.
  for (const char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string clip_detail(std::string_view text) {
  std::string spaced;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    // Moves `pos` past the character, so the bytes from `start` to `pos` are copied exactly as
    // they were. A control character turns into one space, which keeps the character count
    // unchanged.
    const uint32_t cp = json::next_code_point(text, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      spaced += ' ';
    } else {
      spaced.append(text.substr(start, pos - start));
    }
  }
  // A text of exactly 160 characters is returned whole; one of 161 keeps its first 160 and gets
  // the ellipsis.
  if (json::char_count(spaced) <= kDetailChars) return spaced;
  return std::string(json::first_chars(spaced, kDetailChars)) + "\u2026";
}

std::string run_batch(const chat::ChatContext& context, const BatchSource& source,
                      const InstallRecipe& recipe,
                      const std::map<std::string, Readiness, std::less<>>& readiness,
                      std::stop_token stop) {
  std::vector<std::string> rows;
  Counters counters;
  std::map<std::string, Total, std::less<>> totals;
  for (const BatchNotebook& notebook : source.notebooks) {
    const auto found = readiness.find(notebook.id);
    // An id without an entry in the map counts as missing, so a notebook whose readiness was never
    // read is skipped and not run.
    const Readiness state = found == readiness.end() ? Readiness::Missing : found->second;
    if (state != Readiness::Ready) {
      rows.push_back(fmt::format("| {} | skipped | {} | \u2014 |", escape_cell(notebook.name),
                                 skipped_detail(state)));
      continue;
    }
    Value outcome;
    try {
      outcome = context.service<recipe_check::RecipeRunHost>().host_run_recipe(
          notebook.id, recipe.recipe_key, recipe.institution_id, recipe.product_key, Value(), stop);
    } catch (const std::exception& e) {
      // Counts the runs that threw. A run that returned and merely reports an error in its result
      // goes through completed_row and has a counter of its own.
      ++counters.failed;
      rows.push_back(fmt::format("| {} | FAILED | {} | \u2014 |", escape_cell(notebook.name),
                                 escape_cell(e.what())));
      continue;
    }
    rows.push_back(completed_row(notebook, outcome, counters, totals));
  }

  const size_t n = source.notebooks.size();
  const std::string label = source_label(source);
  const std::string summary = summary_text(counters, n);
  // Stays empty when no run reported a finite count, and the report and the reply then have no
  // totals line.
  const std::optional<std::string> totals_line =
      totals.empty() ? std::nullopt : std::optional(totals_text(totals));
  std::string table;
  for (size_t i = 0; i < rows.size(); ++i) table += (i > 0 ? "\n" : "") + rows[i];
  // The line feeds around the totals leave an empty line before the table in both cases, so the
  // table does not merge with the paragraph above. Name, label and totals go through escape_cell
  // so that a line feed cannot break the heading or the line.
  const std::string report = fmt::format(
      "# {} run: {} on {}\n\n{} notebook(s) \u2014 {}.\n{}\n| Notebook | Outcome | Detail | Run id "
      "|\n| --- | --- | --- | --- |\n{}\n",
      source.group ? "Group" : "Batch", escape_cell(recipe.name), escape_cell(label), n, summary,
      totals_line ? "\n" + escape_cell(*totals_line) + "\n" : std::string(), table);
  chat::ArtifactRefs refs;
  // Only a group has a folder; the report of a selection is saved without references.
  if (source.group) refs.emplace_back("folderId", source.folder_id);
  bool saved = true;
  // The runs are already done at this point, so a failed save must not end the call. The reply
  // notes it and asks the model to relay the outcomes in full, since they are recorded nowhere
  // else in the chat.
  try {
    context.save_artifact(
        chat::NewArtifact{"group-run-report", "text/markdown",
                          chat::Bytes(report.begin(), report.end()), std::move(refs)},
        stop);
  } catch (const std::exception&) {
    saved = false;
  }

  std::string reply =
      fmt::format("Ran \"{}\" against {}: {} of {}.\n", recipe.name, label, summary, n);
  if (totals_line) reply += *totals_line + "\n";
  // Every row is repeated here, so the reply is complete without the artifact.
  for (const std::string& row : rows) reply += fmt::format("  {}\n", reply_line(row));
  reply +=
      "Relay these outcomes to the person as they stand, one line per notebook, the failed and "
      "skipped ones first; this batch is done, so do not call run_recipe_on_group again for it.";
  reply += saved ? " An aggregate report artifact was saved to this session."
                 : " The aggregate report artifact could NOT be saved; the outcomes above are the "
                   "only record \u2014 relay them fully.";
  return reply;
}

}  // namespace norva::recipe_tools
