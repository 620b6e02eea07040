// The notebook's metadata row, its lifetime token counters and the notebook's statistics.
#include <algorithm>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/string_map_text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebook-file/src/db_internal.hpp"

namespace norva::notebook_file {

using sqlite::Connection;
using sqlite::Statement;

namespace {

// A JSON object of texts as a map; anything else (not JSON, not an object, a value that is not
// a text) reads as an empty map.
NotebookMetadata parse_metadata(std::string_view text) {
  NotebookMetadata metadata;
  try {
    const json::Value value = json::parse(text, json::Input::Bytes);
    const json::Value::Object* object = value.as_object();
    if (object == nullptr) return {};
    for (const auto& [key, member] : *object) {
      const auto* member_text = member.as_string();
      // One value that is not a text drops the whole map, entries already gathered included:
      // {"a":"x","b":1} gives an empty map, not one holding just a.
      if (member_text == nullptr) return {};
      metadata.emplace(key, *member_text);
    }
  } catch (const json::Error&) {
    // Only JSON errors end here, so a damaged metadata text costs the reader the map and not the
    // rest of the meta row.
    return {};
  }
  return metadata;
}

// Counterpart of parse_metadata: update_notebook_meta_metadata stores this text, and the reads of
// the metadata column take it apart again.
std::string write_metadata(const NotebookMetadata& metadata) {
  return json::string_map_text(metadata);
}

// Reads four neighbouring columns by position, so each SELECT that feeds it must list input,
// output, cache read and cache write tokens in that order, without a gap.
TokenTotals read_tokens(const Statement& s, int first) {
  return {s.int64(first), s.int64(first + 1), s.int64(first + 2), s.int64(first + 3)};
}

// The meta row's columns from column `first` on, in the order select_notebook_meta reads them.
NotebookMetaRow read_meta(const Statement& s, int first) {
  const int f = first;
  // The metadata column may be NULL, unlike the others here, which are read as plain values.
  std::optional<std::string> metadata = s.optional_text(f + 8);
  // The values are matched by position, to the SELECT's columns as well as to the struct's fields.
  // They span 13 columns, `first` to `first + 12`; a column added to one SELECT has to be added to
  // the other, and it shifts whatever follows the meta columns in read_listing_summary.
  return NotebookMetaRow{s.text(f),
                         s.text(f + 1),
                         s.text(f + 2),
                         s.int64(f + 3),
                         s.int64(f + 4),
                         s.int64(f + 5),
                         s.text(f + 6),
                         s.text(f + 7),
                         parse_metadata(metadata.value_or("")),
                         read_tokens(s, f + 9)};
}

// Adds one source's model calls to the usage; calls without a source (NULL or empty) count
// under "unknown", together with any calls whose source is the text "unknown" itself.
void add_source_usage(NotebookUsageStats& usage, const Statement& s, int first) {
  std::string source = s.optional_text(first).value_or("");
  if (source.empty()) source = "unknown";
  // Adds to the entry instead of setting it, because GROUP BY source keeps NULL, the empty text
  // and "unknown" as separate groups that all end at this key. With 2 calls under NULL and 3 under
  // "unknown", the entry ends at 5.
  UsageTotals& totals = usage.by_source[source];
  totals.calls += s.int64(first + 1);
  totals.input_tokens += s.int64(first + 2);
  totals.output_tokens += s.int64(first + 3);
  totals.cache_read_tokens += s.int64(first + 4);
  totals.cache_write_tokens += s.int64(first + 5);
  totals.images += s.int64(first + 6);
}

// The later of two timestamps, or the one that is present, or nothing when both are missing. They
// are compared as text, so the result is the later time only while both are written in one format
// whose text order is time order.
std::optional<std::string> latest_of(std::optional<std::string> created,
                                     std::optional<std::string> updated) {
  return created && updated ? std::max(*created, *updated) : (created ? created : updated);
}

}  // namespace

// Reads the row with the lowest rowid, or nothing when the table is empty. The column list must
// keep the order read_meta expects.
std::optional<NotebookMetaRow> NotebookDb::select_notebook_meta() {
  return run([&](Connection& c) {
    return c.query_row(
        "SELECT notebook_id, name, status, file_count, page_count, processed_pages, created_at, "
        "updated_at, metadata,lifetime_input_tokens, lifetime_output_tokens, "
        "lifetime_cache_read_tokens, lifetime_cache_write_tokens FROM notebook_meta ORDER BY "
        "rowid LIMIT 1",
        [](const Statement& s) { return read_meta(s, 0); });
  });
}

// Inserts the row or, when the notebook_id is already there, updates it in place. The update
// leaves created_at, metadata and the lifetime token counters as they were, so writing the row
// again does not reset what the other methods have stored.
void NotebookDb::insert_notebook_meta(const NewNotebookMeta& meta) {
  run([&](Connection& c) {
    c.execute(
        "INSERT INTO notebook_meta (notebook_id, name, status, file_count, page_count, "
        "processed_pages, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON "
        "CONFLICT(notebook_id) DO UPDATE SET name = excluded.name, status = excluded.status, "
        "file_count = excluded.file_count, page_count = excluded.page_count, processed_pages = "
        "excluded.processed_pages, updated_at = excluded.updated_at",
        meta.notebook_id, meta.name, meta.status, meta.file_count, meta.page_count,
        meta.processed_pages, meta.created_at, meta.updated_at);
  });
}

// Has no WHERE clause: it relies on the file holding a single meta row and would rename all rows
// if there were more. Returns false when there is no row to rename.
bool NotebookDb::update_notebook_meta_name(std::string_view name, std::string_view updated_at) {
  return run([&](Connection& c) {
    return c.execute("UPDATE notebook_meta SET name = ?1, updated_at = ?2", name, updated_at) > 0;
  });
}

NotebookMetadata NotebookDb::select_notebook_meta_metadata() {
  return run([&](Connection& c) {
    // Two kinds of absence meet here: a NULL column becomes an empty text inside the callback,
    // while a missing row leaves `text` itself empty. The caller gets an empty map for both and
    // cannot tell them apart.
    const auto text =
        c.query_row("SELECT metadata FROM notebook_meta ORDER BY rowid LIMIT 1",
                    [](const Statement& s) { return s.optional_text(0).value_or(""); });
    return text ? parse_metadata(*text) : NotebookMetadata{};
  });
}

// Replaces the stored map as a whole and merges nothing. To change one key, a caller has to read
// the map, alter it and write all of it back. The result is the count of rows written, 0 without a
// meta row.
int64_t NotebookDb::update_notebook_meta_metadata(const NotebookMetadata& metadata,
                                                  std::string_view updated_at) {
  const std::string text = write_metadata(metadata);
  return run([&](Connection& c) {
    return c.execute("UPDATE notebook_meta SET metadata = ?1, updated_at = ?2", text, updated_at);
  });
}

void NotebookDb::update_notebook_meta_status(std::string_view status,
                                             std::optional<int64_t> processed_pages,
                                             std::string_view updated_at) {
  run([&](Connection& c) {
    // An absent count keeps the stored processed_pages, while a count of 0 overwrites it with 0.
    if (processed_pages) {
      c.execute("UPDATE notebook_meta SET status = ?1, processed_pages = ?2, updated_at = ?3",
                status, *processed_pages, updated_at);
    } else {
      c.execute("UPDATE notebook_meta SET status = ?1, updated_at = ?2", status, updated_at);
    }
  });
}

// The sums are made inside the UPDATE, so there is no separate read whose value could go stale
// before the write: a counter at 100 given 25 becomes 125. False means that no meta row exists and
// the tokens were recorded nowhere. updated_at is left alone.
bool NotebookDb::add_notebook_lifetime_tokens(const TokenTotals& tokens) {
  return run([&](Connection& c) {
    return c.execute(
               "UPDATE notebook_meta SET lifetime_input_tokens = lifetime_input_tokens + ?1, "
               "lifetime_output_tokens = lifetime_output_tokens + ?2, lifetime_cache_read_tokens "
               "= lifetime_cache_read_tokens + ?3, lifetime_cache_write_tokens = "
               "lifetime_cache_write_tokens + ?4",
               tokens.input_tokens, tokens.output_tokens, tokens.cache_read_tokens,
               tokens.cache_write_tokens) > 0;
  });
}

// Nothing is returned when there is no meta row, which differs from a row whose counters are still
// zero.
std::optional<TokenTotals> NotebookDb::select_notebook_lifetime_tokens() {
  return run([&](Connection& c) {
    return c.query_row(
        "SELECT lifetime_input_tokens, lifetime_output_tokens, lifetime_cache_read_tokens, "
        "lifetime_cache_write_tokens FROM notebook_meta ORDER BY rowid LIMIT 1",
        [](const Statement& s) { return read_tokens(s, 0); });
  });
}

UploadedFileCounts NotebookDb::count_uploaded_files() {
  return run([&](Connection& c) {
    // A SELECT without FROM yields exactly one row, so the result can be dereferenced. A file
    // without a pageCount reference counts as a file but adds no pages, and CAST turns text that
    // does not start with a number into 0. Files with "12", "3" and no reference give 3 files and
    // 15 pages.
    return *c.query_row(
        "SELECT (SELECT COUNT(*) FROM artifacts WHERE type = 'uploaded-file'), (SELECT "
        "COALESCE(SUM(CAST(r.ref_value AS INTEGER)), 0) FROM artifact_refs r JOIN artifacts a ON "
        "a.id = r.artifact_id WHERE a.type = 'uploaded-file' AND r.ref_key = 'pageCount')",
        [](const Statement& s) {
          return UploadedFileCounts{s.int64(0), s.int64(1)};
        });
  });
}

int64_t NotebookDb::count_staged_pdfs() {
  return run([&](Connection& c) {
    return *c.query_row("SELECT COUNT(*) FROM artifacts WHERE type = 'staged-pdf'",
                        [](const Statement& s) { return s.int64(0); });
  });
}

NotebookStats NotebookDb::notebook_stats() {
  return run([&](Connection& c, NotebookDb& scope) {
    // Holds one view of the database for all the queries below. Without it, a write by another
    // connection between two of them could give groups, runs and usage that do not belong
    // together.
    sqlite::ReadTransaction snapshot(c);
    NotebookStats stats;
    // Derived artifacts by type and MIME type. The bare `id` of an aggregate query comes from the
    // row that holds the MAX, so it names the group's newest artifact.
    stats.artifact_groups = c.query_rows(
        "SELECT g.type, g.mime_type, g.n, g.latest_at, (SELECT r.ref_value FROM artifact_refs r "
        "WHERE r.artifact_id = g.latest_id AND r.ref_key = 'label' ORDER BY r.id LIMIT 1) FROM "
        "(SELECT type, mime_type, COUNT(*) AS n, MAX(created_at) AS latest_at, id AS latest_id "
        "FROM artifacts WHERE provenance = 'derived' GROUP BY type, mime_type) g ORDER BY g.type, "
        "g.mime_type",
        [](const Statement& s) {
          // The label is that of the group's newest artifact alone: it is missing when that
          // artifact has none, even if older ones in the group do.
          return ArtifactGroupStats{s.text(0), s.text(1), s.int64(2), s.optional_text(3),
                                    s.optional_text(4)};
        });

    {
      Statement runs =
          c.prepare_cached("SELECT COUNT(*), MAX(created_at), MAX(updated_at) FROM workflow_runs");
      // The return value needs no check: an aggregate without GROUP BY yields one row even for an
      // empty table, with a count of 0 and both MAX values NULL, which leaves last_run_at unset.
      runs.step();
      stats.runs = runs.int64(0);
      stats.last_run_at = latest_of(runs.optional_text(1), runs.optional_text(2));
    }

    // Calls without a source (NULL or empty) count under "unknown", together with any calls
    // whose source is the text "unknown" itself.
    Statement usage = c.prepare_cached(
        "SELECT source, COUNT(*), COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
        "COALESCE(SUM(cache_read_tokens), 0), COALESCE(SUM(cache_write_tokens), 0), "
        "COALESCE(SUM(images), 0) FROM workflow_run_step_llm_calls GROUP BY source");
    while (usage.step()) add_source_usage(stats.usage, usage, 0);

    // Called through `scope` while the snapshot is open, so that these totals belong with the
    // by_source figures above. The two do not overlap, since a run with any recorded call is left
    // out here.
    const UnattributedUsage unattributed = scope.workflow_run_usage_totals();
    stats.usage.unattributed = unattributed.totals;
    stats.usage.unattributed_runs = unattributed.runs;
    snapshot.commit();
    return stats;
  });
}

// Gathers in one statement what select_notebook_meta, count_uploaded_files, count_staged_pdfs and
// notebook_stats read separately, and adds whether a run is running or pending. A single SELECT
// sees one state of the file, so no explicit transaction is needed.
std::optional<NotebookListingRead> NotebookDb::read_listing_summary() {
  // Three kinds of rows, in this order: 0, the meta row with every single value; 1, the groups of
  // derived artifacts by type and MIME type; 2, the model calls by source. The columns after the
  // kind and the two sort keys hold each kind's values; the rest are NULL.
  return run([&](Connection& c) -> std::optional<NotebookListingRead> {
    // Columns of the kind 0 row: 3 to 15 meta, 16 and 17 uploaded files and pages, 18 running
    // flag, 19 staged PDFs, 20 to 22 runs, 23 to 27 unattributed usage. UNION ALL needs 28 columns
    // from each part, hence the NULL padding; a new column must be added to all three. Joining m
    // with the one-row w and u gives no kind 0 row when notebook_meta is empty.
    Statement s = c.prepare_cached(
        "SELECT 0, NULL, NULL, m.*, (SELECT COUNT(*) FROM artifacts WHERE type = "
        "'uploaded-file'), (SELECT COALESCE(SUM(CAST(r.ref_value AS INTEGER)), 0) FROM "
        "artifact_refs r JOIN artifacts a ON a.id = r.artifact_id WHERE a.type = 'uploaded-file' "
        "AND r.ref_key = 'pageCount'), EXISTS(SELECT 1 FROM workflow_runs WHERE status IN "
        "('running', 'pending')), (SELECT COUNT(*) FROM artifacts WHERE type = 'staged-pdf'), "
        "w.*, u.* FROM (SELECT notebook_id, name, status, file_count, page_count, "
        "processed_pages, created_at, updated_at, metadata, lifetime_input_tokens, "
        "lifetime_output_tokens, lifetime_cache_read_tokens, lifetime_cache_write_tokens FROM "
        "notebook_meta ORDER BY rowid LIMIT 1) m, (SELECT COUNT(*), MAX(created_at), "
        "MAX(updated_at) FROM workflow_runs) w, (SELECT COUNT(*), "
        "COALESCE(SUM(r.total_input_tokens), 0), COALESCE(SUM(r.total_output_tokens), 0), "
        "COALESCE(SUM(r.total_cache_read_tokens), 0), COALESCE(SUM(r.total_cache_write_tokens), "
        "0) FROM workflow_runs r WHERE NOT EXISTS (SELECT 1 FROM workflow_run_step_llm_calls c "
        "WHERE c.workflow_run_id = r.id)) u "
        "UNION ALL SELECT 1, g.type, g.mime_type, g.type, g.mime_type, g.n, g.latest_at, (SELECT "
        "r.ref_value FROM artifact_refs r WHERE r.artifact_id = g.latest_id AND r.ref_key = "
        "'label' ORDER BY r.id LIMIT 1), NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL FROM (SELECT type, "
        "mime_type, COUNT(*) AS n, MAX(created_at) AS latest_at, id AS latest_id FROM artifacts "
        "WHERE provenance = 'derived' GROUP BY type, mime_type) g "
        "UNION ALL SELECT 2, NULL, NULL, source, COUNT(*), COALESCE(SUM(input_tokens), 0), "
        "COALESCE(SUM(output_tokens), 0), COALESCE(SUM(cache_read_tokens), 0), "
        "COALESCE(SUM(cache_write_tokens), 0), COALESCE(SUM(images), 0), NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL FROM "
        "workflow_run_step_llm_calls GROUP BY source "
        "ORDER BY 1, 2, 3");
    std::optional<NotebookListingRead> out;
    while (s.step()) {
      const int64_t kind = s.int64(0);
      if (kind == 0) {
        // The sort by kind brings this row first, so `out` exists before any group or source row
        // is added to it.
        NotebookListingRead& read = out.emplace();
        read.meta = read_meta(s, 3);
        read.uploaded = UploadedFileCounts{s.int64(16), s.int64(17)};
        read.running_workflow = s.int64(18) != 0;
        read.staged_pdfs = s.int64(19);
        read.stats.runs = s.int64(20);
        read.stats.last_run_at = latest_of(s.optional_text(21), s.optional_text(22));
        const int64_t unattributed_runs = s.int64(23);
        read.stats.usage.unattributed_runs = unattributed_runs;
        // Each run without recorded calls counts as one call, and images are 0 because the run
        // totals queried here include none.
        read.stats.usage.unattributed =
            UsageTotals{unattributed_runs, s.int64(24), s.int64(25), s.int64(26), s.int64(27), 0};
      } else if (!out) {
        return std::nullopt;  // no meta row
      } else if (kind == 1) {
        // Columns 3 and 4 repeat the sort keys in 1 and 2, which put the groups in the same order
        // as in notebook_stats.
        out->stats.artifact_groups.push_back(ArtifactGroupStats{
            s.text(3), s.text(4), s.int64(5), s.optional_text(6), s.optional_text(7)});
      } else {
        // These rows have NULL sort keys, so their order among themselves is not fixed; it does
        // not matter, because the totals are added up by source.
        add_source_usage(out->stats.usage, s, 3);
      }
    }
    return out;
  });
}

// Usage of the runs that have no row in workflow_run_step_llm_calls, taken from the totals kept on
// the run itself. One recorded call excludes a run entirely: if run A has 500 input tokens and no
// calls, and run B has 300 and one call, the result is 1 run with 500 input tokens.
UnattributedUsage NotebookDb::workflow_run_usage_totals() {
  return run([&](Connection& c) {
    return *c.query_row(
        "SELECT COUNT(*), COALESCE(SUM(r.total_input_tokens), 0), "
        "COALESCE(SUM(r.total_output_tokens), 0), COALESCE(SUM(r.total_cache_read_tokens), 0), "
        "COALESCE(SUM(r.total_cache_write_tokens), 0) FROM workflow_runs r WHERE NOT EXISTS "
        "(SELECT 1 FROM workflow_run_step_llm_calls c WHERE c.workflow_run_id = r.id)",
        [](const Statement& s) {
          const int64_t runs = s.int64(0);
          // The run count is given twice, as `runs` and as the number of calls, just as
          // read_listing_summary does; the two must stay in step for both to report the same
          // usage.
          return UnattributedUsage{
              runs, UsageTotals{runs, s.int64(1), s.int64(2), s.int64(3), s.int64(4), 0}};
        });
  });
}

}  // namespace norva::notebook_file
