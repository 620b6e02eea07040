/*
 * Answers one model-written SQL query against the chat's selected source notebook. The call takes
 * sql and params out of the JSON input, has the text guard judge the SQL, looks up the selected
 * notebook and only then runs the query through the host inside the chat tools' shared lane.
 * Failures leave as exceptions, unlike in tools that answer with an error text. The tool object
 * holds just its requirement, so one call leaves nothing behind for the next.
 */
#include "norva-notebook-tools/src/query_source_notebook.hpp"

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-tools/src/error.hpp"
#include "norva-notebook-tools/src/read_only_sql.hpp"
#include "norva-notebook-tools/src/selected_source.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"

namespace norva::notebook_tools {

namespace {

class QuerySourceNotebook final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    return {"query_source_notebook",
            "Runs one read-only SQL query (SELECT or WITH) against the database of the selected "
            "source notebook and answers its columns and rows as JSON. The outer query must end "
            "with a literal LIMIT of at most 200.",
            json::parse(R"({"type":"object","properties":{)"
                        R"("sql":{"type":"string","description":)"
                        R"("One SELECT or WITH statement with a LIMIT of 1 to 200."},)"
                        R"("params":{"type":"array","description":)"
                        R"("Values bound in order to the statement's ? parameters.","items":{}}},)"
                        R"("required":["sql"]})")};
  }

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // Input that is not an object ends in the same "sql is required" error as a missing or
    // non-string sql. Past this check the input is known to be an object, so the later lookup of
    // params needs no test of its own.
    const json::Value* sql = input.is_object() ? input.find("sql") : nullptr;
    if (sql == nullptr || !sql->is_string()) {
      throw NotebookToolError(NotebookToolErrorKind::BadInput, "sql is required");
    }
    const std::string text = sql->as_string()->str();
    // Runs before the selection is read, so refused SQL costs no lookup. For example, SELECT *
    // FROM (SELECT a FROM t LIMIT 5) is refused: its only LIMIT stands inside parentheses.
    if (std::optional<std::string> refusal = guard_read_only_sql(text)) {
      throw NotebookToolError(NotebookToolErrorKind::SqlRefused, *refusal);
    }
    std::vector<json::Value> params;
    if (const json::Value* given = input.find("params"); given != nullptr && given->is_array()) {
      for (const json::Value& value : *given->as_array()) params.push_back(value);
    }
    const std::optional<SelectedNotebook> selected = read_selected_source_notebook(context, stop);
    if (!selected) {
      throw NotebookToolError(NotebookToolErrorKind::NoSelection,
                              "Select a source notebook before querying it.");
    }
    // The lambda borrows this call's locals and moves params out, so it must run at most once and
    // finish before the call returns.
    return chat::ToolOutput::plain(json::to_string(chat_tool_sql_lane().run([&] {
      return context.service<notebooks::NotebookListHost>().host_notebook_sql(
          selected->id, text, std::move(params), stop);
    })));
  }

 private:
  // A member because requirements() hands out a reference to it.
  chat::ToolRequirement requirement_ =
      chat::AgentsRequirement{{"profile:read-only-sql-v1", "profile:briefing-v2"}, {}};
};

}  // namespace

chat::ToolHandle make_query_source_notebook(chat::ToolVariant) {
  return std::make_shared<QuerySourceNotebook>();
}

}  // namespace norva::notebook_tools
