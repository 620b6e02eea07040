/*
 * Three chat tools read the context store through the context host. One runs the model's own SQL
 * after a guard has passed it, one fetches a reference file by name, and one joins a fixed query
 * over the sources with the host's list of views. Each measures its result against kContextTextCap
 * but handles an overflow differently: query rows are withheld with a notice, file content is cut,
 * and the listing first gives up its column lists and then becomes a notice. Host failures are not
 * caught here and leave the call as exceptions. The tools keep no state between calls.
 */
#include "norva-document-tools/src/context_reads.hpp"

#include <fmt/format.h>

#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-document-tools/src/account_list.hpp"
#include "norva-document-tools/src/context_store.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-tools/src/error.hpp"
#include "norva-notebook-tools/src/read_only_sql.hpp"

namespace norva::document_tools {

namespace {

using json::Value;
using notebook_tools::NotebookToolError;
using notebook_tools::NotebookToolErrorKind;

// The tool's description and its schema tell the model the same 200 in words, so a change here has
// to be made there too.
constexpr uint64_t kQueryRowCap = 200;
// Applies to sources and views separately. The literal LIMIT 501 in kSourceQuery is this number
// plus one; if the two drift apart, the listing can no longer tell that sources were left out.
constexpr size_t kListingCap = 500;
// The source query, asking for one row more than the listing shows.
constexpr std::string_view kSourceQuery =
    "SELECT id, name, role, type, description, file_name, key_columns, column_names, row_count, "
    "content_type, length(content) AS content_bytes, imported_at, updated_at FROM "
    "context_sources ORDER BY name LIMIT 501";

class QueryContext final : public chat::Tool {
 public:
  chat::ToolDefinition definition() const override {
    return {"query_context",
            "Answers questions from the imported context data with one read-only SQL query "
            "(SELECT or WITH) over the source views (v_ and the source's name or role, as "
            "list_context_sources shows them) and the context_sources table. The outer query "
            "must end with a literal LIMIT of at most 200; the rows come back as one JSON array.",
            json::parse(R"({"type":"object","properties":{)"
                        R"("sql":{"type":"string","description":"One SELECT or WITH statement )"
                        R"(whose outer query ends with LIMIT 1 to 200."},)"
                        R"("params":{"type":"array","description":"Values bound in order to )"
                        R"(the statement's ?1, ?2, ... parameters.","items":{}}},)"
                        R"("required":["sql"]})")};
  }

  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{
        "table", "slate", "Query your context data",
        "Answer questions with read-only SQL over imported sources \u2014 look up a loan, "
        "reconcile two extracts, spot gaps.",
        "How many rows are in my loan tape, and what are its key columns?"};
  }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const Value* sql = input.find("sql");
    // A missing text and one of another type are both thrown as BadInput, where the blob tool
    // answers in words. An empty string passes this test and goes on to the guard.
    if (!sql || !sql->is_string()) {
      throw NotebookToolError(NotebookToolErrorKind::BadInput, "sql is required");
    }
    const std::string text = sql->as_string()->str();
    // The guard returns the reason for a refusal, or nothing when the text may run. It stands
    // before the host call, so a refused statement never gets that far.
    if (std::optional<std::string> refusal = notebook_tools::guard_read_only_sql(text)) {
      throw NotebookToolError(NotebookToolErrorKind::SqlRefused, *refusal);
    }
    std::vector<Value> params;
    // The values keep their order, the first one being for ?1. Params that are not an array are
    // ignored, and the query runs with none bound.
    if (const Value* given = input.find("params"); given && given->is_array()) {
      params.assign(given->as_array()->begin(), given->as_array()->end());
    }
    // The lambda takes `text`, `params` and `stop` by reference; that holds because run hands back
    // the rows themselves, while these locals are still alive.
    std::string rows = json::to_string(notebook_tools::chat_tool_sql_lane().run([&] {
      return context.service<context_data::ContextHost>().host_query_context(text, params,
                                                                             kQueryRowCap, stop);
    }));
    // A result of exactly the cap is still shown. A larger one is withheld whole: an array cut in
    // the middle would no longer parse, and its rows could be taken for the complete result.
    if (rows.size() <= kContextTextCap) return chat::ToolOutput::plain(std::move(rows));
    return chat::ToolOutput::plain(fmt::format(
        "{}{}{}{}{}", "The query's rows come to ", rows.size(), " bytes of JSON, more than the ",
        kContextTextCap,
        " that can be shown. Select fewer or narrower columns (a blob's content is the usual "
        "cause), aggregate, or narrow the rows with WHERE."));
  }
};

class ReadContextBlob final : public chat::Tool {
 public:
  chat::ToolDefinition definition() const override {
    return {"read_context_blob",
            "Reads the stored content of a reference file (a context source of type blob) as "
            "text, by the source's exact name, to quote or use a rate file, a policy text or a "
            "JSON document. Long content is cut to its first 200,000 bytes.",
            json::parse(R"({"type":"object","properties":{"name":{"type":"string",)"
                        R"("description":"The source's exact name, as list_context_sources )"
                        R"(shows it."}},"required":["name"]})")};
  }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // The name is trimmed on the way in, so a blank name is refused here just as a missing one is.
    const std::optional<std::string> name = string_arg(input, "name");
    if (!name) {
      return chat::ToolOutput::plain(
          "A source name is required \u2014 call list_context_sources to find it.");
    }
    const std::optional<context_data::ReferenceBlob> blob =
        context.service<context_data::ContextHost>().host_read_context_blob(*name, stop);
    // An unknown name is an ordinary answer, not an error, and it sends the model to the tool that
    // lists the exact names.
    if (!blob) {
      return chat::ToolOutput::plain(fmt::format(
          "{}{}{}", "No reference file is named \"", *name,
          "\". Call list_context_sources for the sources of type blob and use a name exactly as "
          "it stands there."));
    }
    const std::string type = blob->content_type.value_or("unknown");
    // A view over the blob's own bytes, without a copy; it and `shown` below are valid only while
    // `blob` lives.
    const std::string_view content(reinterpret_cast<const char*>(blob->content.data()),
                                   blob->content.size());
    // The whole content is tested, not just the part that would be shown, so one invalid byte
    // beyond the cap also makes the file count as binary. Testing after the cut would let such a
    // file through as text.
    if (!json::is_valid_utf8(content)) {
      return chat::ToolOutput::plain(
          fmt::format("\"{}\" is binary ({}, {} bytes) and can't be inlined as text.", *name, type,
                      content.size()));
    }
    // The cut may fall short of the cap so as not to split a character. With a cap of 200,000, a
    // three-byte character at offsets 199,998 to 200,000 is left out whole and 199,998 bytes are
    // shown, which is why the note prints the real size.
    const std::string_view shown = cut_at_char_boundary(content, kContextTextCap);
    const std::string note =
        shown.size() < content.size()
            ? fmt::format("\n\n[truncated \u2014 showing the first {} of {} bytes]", shown.size(),
                          content.size())
            : std::string();
    return chat::ToolOutput::plain(fmt::format("\"{}\" ({}):\n\n{}{}", *name, type, shown, note));
  }
};

// The member `key` of a view as the host lists it, or an empty list.
Value list_member(const Value& view, std::string_view key) {
  // The result is an array in every case, so view_entries_json can take its size without testing
  // for null.
  const Value* member = view.find(key);
  return member && member->is_array() ? *member : Value::array();
}

// Returns a Value ready to be stored in an entry. A missing member becomes "", so every entry has
// the same members whatever the host left out.
Value text_member(const Value& view, std::string_view key) {
  const Value* member = view.find(key);
  return member && member->is_string() ? *member : Value("");
}

// The view entries: with the column lists, or (short) with their number only.
Value view_entries_json(const std::vector<Value>& views, bool short_entries) {
  Value entries = Value::array();
  for (const Value& view : views) {
    Value entry = Value::object();
    entry["sourceId"] = text_member(view, "sourceId");
    entry["view"] = text_member(view, "view");
    const Value columns = list_member(view, "columns");
    // In the short form a view with 40 columns carries "columnCount":40 and nothing else about
    // them; the list of skipped columns is dropped as well.
    if (short_entries) {
      entry["columnCount"] = Value(static_cast<uint64_t>(columns.as_array()->size()));
    } else {
      entry["columns"] = columns;
      entry["skippedColumns"] = list_member(view, "skipped");
    }
    entries.as_array()->push_back(std::move(entry));
  }
  return entries;
}

// Puts the listing together and renders it. The caller may need a second, shorter version, so
// `sources` is copied and stays usable, while the views are built anew for each call and moved in.
std::string describe_context_sources(std::string_view now, const Value& sources, bool truncated,
                                     Value views, std::optional<std::string_view> size_note) {
  Value listing = Value::object();
  listing["now"] = Value(now);
  listing["sources"] = sources;
  listing["views"] = std::move(views);
  std::string note;
  if (truncated)
    note = fmt::format("only the first {} sources/views by name are listed", kListingCap);
  // The separator is added only between two notes. A listing that is both truncated and shortened
  // reads "only the first 500 sources/views by name are listed; view column lists omitted ...".
  if (size_note) note += (note.empty() ? "" : "; ") + std::string(*size_note);
  // The member is left out when there is nothing to say, so a "note" in the listing means that
  // something was dropped.
  if (!note.empty()) listing["note"] = Value(std::move(note));
  return json::to_string(listing);
}

class ListContextSources final : public chat::Tool {
 public:
  chat::ToolDefinition definition() const override {
    return {"list_context_sources",
            "Lists every context source of the workspace (loan tapes, core extracts, rate files, "
            "reference files) with its id, kind, role, columns, row count, size and dates, and "
            "the read-only views that query_context reads. Call it before query_context, "
            "read_context_blob or claim_context_role.",
            json::parse(R"({"type":"object","properties":{},"required":[]})")};
  }

  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{
        "database", "teal", "See your imported context data",
        "List every imported source \u2014 loan tapes, core extracts, rate files \u2014 with its "
        "columns, freshness, and row count.",
        "What context data do I have imported, and how fresh is it?"};
  }

  chat::ToolOutput call(Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // The row limit is 501, in step with the LIMIT in the query. The extra row is never shown; it
    // only proves that there are more than 500 sources.
    Value rows = context.service<context_data::ContextHost>().host_query_context(
        kSourceQuery, {}, kListingCap + 1, stop);
    // Points into `rows`, so the resize below shortens the very value that is later passed on as
    // the listing's sources.
    Value::Array* sources = rows.as_array();
    if (!sources || sources->empty()) {
      return chat::ToolOutput::plain(
          "The context store holds no sources yet. The user imports a CSV or XLSX file, or a "
          "reference file, by attaching it to this chat or in the Context Data view.");
    }
    std::vector<Value> views =
        context.service<context_data::ContextHost>().host_list_context_sources(stop);
    // This has to be worked out before the two resizes, after which neither list can exceed the
    // cap. With 501 sources and 20 views it is true, 500 sources stay and all the views are kept.
    const bool truncated = sources->size() > kListingCap || views.size() > kListingCap;
    if (sources->size() > kListingCap) sources->resize(kListingCap);
    if (views.size() > kListingCap) views.resize(kListingCap);
    // Whole seconds: "YYYY-MM-DDTHH:MM:SS" of the host's time, then "Z".
    const std::string now = context.host->host_now().substr(0, 19) + "Z";

    // The first attempt has the views' full column lists and is the answer whenever it fits.
    std::string listing =
        describe_context_sources(now, rows, truncated, view_entries_json(views, false), {});
    if (listing.size() <= kContextTextCap) return chat::ToolOutput::plain(std::move(listing));
    // The second attempt replaces only the view entries. The names of the columns are not lost,
    // because each source row still has its column_names.
    listing = describe_context_sources(
        now, rows, truncated, view_entries_json(views, true),
        "view column lists omitted for size \u2014 each source's column_names carries them");
    if (listing.size() <= kContextTextCap) return chat::ToolOutput::plain(std::move(listing));
    // Even the short form is too large, so the model gets numbers and a way on: asking for
    // selected columns through query_context. The count of sources is the one after the cut to
    // 500.
    return chat::ToolOutput::plain(fmt::format(
        "{}{}{}{}{}{}{}", "The listing comes to ", listing.size(),
        " bytes even without the views' column lists, more than the ", kContextTextCap,
        " that can be shown, for ", sources->size(),
        " sources. Query context_sources with query_context for the names and columns you "
        "need."));
  }
};

}  // namespace

chat::ToolHandle make_query_context(chat::ToolVariant) { return std::make_shared<QueryContext>(); }

chat::ToolHandle make_read_context_blob(chat::ToolVariant) {
  return std::make_shared<ReadContextBlob>();
}

chat::ToolHandle make_list_context_sources(chat::ToolVariant) {
  return std::make_shared<ListContextSources>();
}

}  // namespace norva::document_tools
