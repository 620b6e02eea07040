#include "norva-notebook-file/src/raw_query.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/guarded.hpp"

namespace norva::notebook_file {

namespace {

using sqlite::Connection;
using sqlite::GuardedConnection;
using sqlite::OpenMode;
using sqlite::Statement;

// ---- the named views ---------------------------------------------------------------------------

struct ViewColumn {
  std::string_view column;
  std::string_view ref_key;
  bool integer = false;
};

// One row per artifact of the type, with each column the greatest value of the artifact's
// references under its key (NULL without one). The content's size is read by a subquery rather
// than through a join: grouped rows would carry the whole content to the grouping, where a
// content longer than a query's value limit stops the query.
std::string artifact_view(std::string_view type, std::initializer_list<ViewColumn> columns) {
  std::string sql =
      "SELECT a.id, a.notebook_id, a.parent_id, a.mime_type, (SELECT length(s.content) FROM "
      "artifact_store s WHERE s.artifact_id = a.id) AS size_bytes, a.created_at";
  for (const ViewColumn& c : columns) {
    sql += fmt::format(", MAX(CASE WHEN r.ref_key = '{}' THEN {} END) AS {}", c.ref_key,
                       c.integer ? "CAST(r.ref_value AS INTEGER)" : "r.ref_value", c.column);
  }
  sql += fmt::format(
      " FROM artifacts a LEFT JOIN artifact_refs r ON r.artifact_id = a.id WHERE a.type = '{}' "
      "GROUP BY a.id",
      type);
  return sql;
}

using ViewTable = std::vector<std::pair<std::string_view, std::string>>;

ViewTable build_views() {
  return {
      {"meta",
       "SELECT notebook_id AS id, name, status, file_count, page_count, processed_pages, "
       "created_at, updated_at FROM notebook_meta"},
      {"runs",
       "SELECT id, notebook_id, workflow_id, status, current_step_id, error, total_input_tokens, "
       "total_output_tokens, total_cache_read_tokens, total_cache_write_tokens, product_id, "
       "product_key, workflow_key, bundle_version, bundle_hash, workflow_snapshot_id, "
       "institution_id, institution_config_version, institution_config_hash, result, "
       "created_at, updated_at FROM workflow_runs"},
      {"messages",
       "SELECT id, workflow_run_id AS run_id, step_id, agent_id, turn, role, content, created_at "
       "FROM workflow_run_step_messages"},
      {"workflow_run_step_llm_calls",
       "SELECT id, workflow_run_id, workflow_run_step_id, workflow_run_step_message_id, "
       "notebook_id, provider, model, call_kind, input_tokens, output_tokens, cache_read_tokens, "
       "cache_write_tokens, images, latency_ms, error, started_at, completed_at, created_at FROM "
       // Qualified: the view is used as a common table expression of the table's own name,
       // which an unqualified name would read as a circular reference to itself.
       "main.workflow_run_step_llm_calls"},
      {"extracted_images", artifact_view("extracted-image", {{"image_id", "image_id"}})},
      {"document_pages", artifact_view("document-page", {{"page_index", "pageIndex", true}})},
      {"ocr_documents", artifact_view("ocr-document", {{"file_name", "name"},
                                                       {"model", "model"},
                                                       {"document_type", "documentType"}})},
      {"segments",
       artifact_view("staged-segment", {{"file_name", "name"}, {"document_type", "documentType"}})},
      {"split_documents", artifact_view("staged-pdf", {{"document_id", "document_id"},
                                                       {"file_name", "name"},
                                                       {"page_count", "pageCount", true},
                                                       {"document_type", "documentType"}})},
      {"file_profiles",
       artifact_view("file-profile", {{"pdf_producer", "pdf_producer"},
                                      {"pdf_creator", "pdf_creator"},
                                      {"pdf_created_date", "pdf_created_date"},
                                      {"dominant_content_type", "dominant_content_type"},
                                      {"is_encrypted", "is_encrypted", true},
                                      {"has_forms", "has_forms", true}})},
      {"uploaded_files",
       artifact_view("uploaded-file",
                     {{"file_name", "name"},
                      {"page_count", "pageCount", true},
                      {"content_hash", "hash"},
                      {"original_size_bytes", "original_size_bytes", true},
                      {"optimization_reduction_pct", "optimization_reduction_pct"}})},
  };
}

// ---- the guarded connection ------------------------------------------------------------------

// PRAGMAs that only report. Those that take an argument take a schema object's name; the others
// are allowed only without one (with one they would write).
constexpr std::string_view kNamedReportPragmas[] = {
    "table_info", "table_xinfo", "index_list", "index_info", "index_xinfo", "foreign_key_list",
};
constexpr std::string_view kBareReportPragmas[] = {
    "user_version",   "schema_version", "application_id", "page_count",     "page_size",
    "freelist_count", "encoding",       "table_list",     "collation_list", "function_list",
};

// Beside the allowed functions, reads of the notebook's own tables and the reporting PRAGMAs.
int notebook_rule(int action, const char* arg1, const char* arg2, const char* database) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE: return SQLITE_OK;
    case SQLITE_READ:
      // No database name: a common table expression, or a table counted by COUNT(*).
      return database == nullptr || std::string_view(database) == "main" ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_UPDATE:
      // SQLite asks this when a statement first uses a table-valued function (json_each,
      // pragma_table_info); nothing is written then. A statement that really updates the
      // schema table is refused by SQLite itself, by the defensive flag and by the read-only
      // connection.
      return arg1 != nullptr && std::string_view(arg1) == "sqlite_master" ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_PRAGMA: {
      const std::string_view name = arg1 == nullptr ? "" : arg1;
      if (sqlite::name_is_one_of(name, kNamedReportPragmas)) return SQLITE_OK;
      if (arg2 == nullptr && sqlite::name_is_one_of(name, kBareReportPragmas)) return SQLITE_OK;
      return SQLITE_DENY;
    }
    default: return SQLITE_DENY;
  }
}

// A value longer than the result's cap could never be answered, so no value of the query may
// grow past it (the guarded connection's value cap).
GuardedConnection open_guarded(const std::filesystem::path& path, const RawQueryLimits& limits,
                               platform::Env& env) {
  return GuardedConnection::open(path,
                                 {.rule = notebook_rule,
                                  .max_value_bytes = limits.max_bytes,
                                  .time_limit = limits.time_limit,
                                  .busy_timeout_ms = 5000},
                                 env);
}

// ---- parameters and values -------------------------------------------------------------------

std::vector<json::Value> parse_params(std::string_view params_json) {
  try {
    json::Reader reader(params_json, json::Input::Bytes);
    std::vector<json::Value> params;
    reader.begin_array("a sequence");
    bool first = true;
    while (reader.next_element(first)) params.push_back(reader.read_value());
    reader.end_array();
    reader.finish();
    return params;
  } catch (const json::Error& error) {
    throw NotebookDbError::raw_query_params(fmt::format("invalid params JSON: {}", error.what()));
  }
}

void bind_param(Statement& statement, int index, const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null: statement.bind_at(index, nullptr); return;
    case json::Value::Kind::Bool: statement.bind_at(index, *value.as_bool()); return;
    case json::Value::Kind::String: statement.bind_at(index, *value.as_string()); return;
    case json::Value::Kind::Array:
    case json::Value::Kind::Object: statement.bind_at(index, json::to_string(value)); return;
    case json::Value::Kind::Number: break;
  }
  if (auto integer = value.as_i64()) {
    statement.bind_at(index, *integer);
  } else if (auto real = value.as_f64(); real && std::isfinite(*real)) {
    statement.bind_at(index, *real);
  } else {
    statement.bind_at(index, *value.number_text());
  }
}

// Builds the result text, refusing to grow it past the caps.
class ResultWriter {
 public:
  explicit ResultWriter(const RawQueryLimits& limits) : limits_(limits), writer_(out_) {}

  void columns(sqlite3_stmt* stmt) {
    writer_.begin_object();
    writer_.key("columns");
    writer_.begin_array();
    for (int i = 0, n = sqlite3_column_count(stmt); i < n; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      text(name == nullptr ? std::string_view() : std::string_view(name));
    }
    writer_.end_array();
    writer_.key("rows");
    writer_.begin_array();
  }

  void row(sqlite3_stmt* stmt) {
    if (++rows_ > limits_.max_rows) {
      throw NotebookDbError::raw_query_limit(
          fmt::format("query result has more than {} rows", limits_.max_rows));
    }
    writer_.begin_array();
    for (int i = 0, n = sqlite3_column_count(stmt); i < n; ++i) value(stmt, i);
    writer_.end_array();
    check_size(0);
  }

  std::string finish() {
    writer_.end_array();
    writer_.end_object();
    return std::move(out_);
  }

 private:
  void value(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER: writer_.i64_value(sqlite3_column_int64(stmt, i)); return;
      case SQLITE_FLOAT:
        writer_.f64_value(sqlite3_column_double(stmt, i));  // null when not finite
        return;
      case SQLITE_TEXT: {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        text(std::string_view(data == nullptr ? "" : data, size));
        return;
      }
      case SQLITE_BLOB: {
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        check_size(2 * size + 4);
        std::string hex = "0x";
        hex.reserve(2 * size + 2);
        for (std::size_t k = 0; k < size; ++k) {
          constexpr char kDigits[] = "0123456789abcdef";
          hex += kDigits[data[k] >> 4];
          hex += kDigits[data[k] & 0xf];
        }
        writer_.string_value(hex);
        return;
      }
      default: writer_.null_value(); return;
    }
  }

  // Stored text need not be UTF-8; the result stays valid JSON either way.
  void text(std::string_view value) {
    check_size(value.size() + 2);
    if (json::is_valid_utf8(value)) {
      writer_.string_value(value);
    } else {
      writer_.string_value(json::utf8_lossy(value));
    }
  }

  void check_size(std::size_t coming) {
    if (out_.size() + coming > limits_.max_bytes) {
      throw NotebookDbError::raw_query_limit(
          fmt::format("query result is larger than {} bytes", limits_.max_bytes));
    }
  }

  const RawQueryLimits& limits_;
  std::string out_;
  json::Writer writer_;
  uint64_t rows_ = 0;
};

// Prepares, binds and steps the one statement of `sql`, building the result as it goes.
std::string run_statement(Connection& connection, std::string_view sql,
                          const std::vector<json::Value>& params, const RawQueryLimits& limits) {
  Statement statement = connection.prepare(sql);
  GuardedConnection::check_read_only(statement);
  statement.check_parameter_count(static_cast<int>(params.size()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    bind_param(statement, static_cast<int>(i) + 1, params[i]);
  }
  ResultWriter result(limits);
  result.columns(statement.handle());
  while (statement.step()) result.row(statement.handle());
  return result.finish();
}

}  // namespace

std::vector<std::string> select_notebook_db_tables(const std::filesystem::path& path) {
  return detail::notebook_storage([&] {
    // The file must exist: a listing never creates one.
    Connection connection = Connection::open(
        path.string(),
        {.mode = OpenMode::ReadWrite, .busy_timeout_ms = 5000, .statement_cache_capacity = 1});
    return connection.query_rows(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY "
        "name",
        [](const Statement& s) { return s.text(0); });
  });
}

std::string raw_query_json(const std::filesystem::path& path, std::string_view sql,
                           std::string_view params_json, platform::Env& env,
                           const RawQueryLimits& limits) {
  const std::vector<json::Value> params = parse_params(params_json);
  return detail::notebook_storage([&] {
    GuardedConnection guarded = open_guarded(path, limits, env);
    try {
      return guarded.run([&] { return run_statement(guarded.connection(), sql, params, limits); });
    } catch (const sqlite::QueryGuardError& error) {
      throw NotebookDbError::raw_query_limit(error.message());
    }
  });
}

std::optional<std::string_view> notebook_db_view_sql(std::string_view name) {
  static const NoDestructor<ViewTable> views(build_views());
  for (const auto& [view, sql] : *views) {
    if (view == name) return std::string_view(sql);
  }
  return std::nullopt;
}

}  // namespace norva::notebook_file
