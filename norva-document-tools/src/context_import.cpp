/*
 * Two chat tools hand a file attached to the chat to the context host: one previews it, the other
 * stores it. Both need a `fileId`, and both turn a chat::HostError from their main host call into
 * answer text, so the model can react to it. The import takes any `role` out of the input before
 * the host sees it and, after a structured import that names a source id, has
 * draw_context_role_form draw the form in which the user picks the role. The preview sends the
 * host a small options object built from the input and shortens the answer before rendering it.
 * Neither tool keeps state between calls.
 */
#include "norva-document-tools/src/context_import.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-document-tools/src/account_list.hpp"
#include "norva-document-tools/src/context_role.hpp"
#include "norva-document-tools/src/context_store.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/text.hpp"

namespace norva::document_tools {

namespace {

using json::Value;

constexpr std::string_view kFileIdRequired =
    "fileId is required \u2014 use the id of a file attached in this chat.";
// Begins with a space because both import answers put it straight after a finished sentence; an
// empty view takes its place when no role was passed.
constexpr std::string_view kRoleNote = " The role you passed was not set: only the user picks one.";
constexpr size_t kSampleRows = 5;
constexpr size_t kCellChars = 120;
constexpr std::string_view kPreviewCutNote =
    "\n\n[truncated \u2014 preview one sheet at a time with sheetName]";

// The member's text when it is a string, else "".
std::string text_member(const Value* value, std::string_view key) {
  // A null `value` is accepted, so the import can pass the result of a find straight in. A missing
  // object, a missing member and a member that is not a string all give "".
  const Value* member = value ? value->find(key) : nullptr;
  const json::String* text = member ? member->as_string() : nullptr;
  return text ? text->str() : std::string();
}

class ImportContextSource final : public chat::Tool {
 public:
  chat::ToolDefinition definition() const override {
    return {"import_context_source",
            "Imports a file the user attached to this chat into the context store: "
            "\"structured\" reads the rows of a CSV file or of one worksheet (with key columns, "
            "column renames and import steps), \"blob\" keeps the file whole as a reference "
            "file. Preview the file with preview_context_import first. The user chooses a "
            "table source's recipe role in a form this tool draws; you never set one.",
            import_context_source_schema()};
  }

  bool typed_chat_only() const override { return true; }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // The call tests the context itself besides declaring typed_chat_only, so it imports nothing
    // outside a typed chat even when it is reached there.
    if (!context.typed_chat) {
      return chat::ToolOutput::plain("Importing is only available in a typed chat.");
    }
    const std::optional<std::string> file_id = string_arg(input, "fileId");
    if (!file_id) return chat::ToolOutput::plain(std::string(kFileIdRequired));
    const std::optional<std::string> kind = string_arg(input, "kind");
    // An empty optional is unequal to both literals, so this test also refuses a missing kind, and
    // `*kind` can be read further down.
    if (kind != "structured" && kind != "blob") {
      return chat::ToolOutput::plain("kind must be \"structured\" or \"blob\".");
    }
    // The host gets a copy of the whole input, less the role, so every other member the model
    // passed goes along with the import.
    Value settings = input;
    const Value* role = settings.find("role");
    // This must come before the erase, since `role` points into `settings`. A null role counts as
    // not passed and gives no note, though the member is still removed.
    const std::string_view role_note = role && !role->is_null() ? kRoleNote : "";
    settings.as_object()->erase("role");

    Value outcome;
    try {
      outcome = context.service<context_data::ContextHost>().host_import_context_file(
          context.notebook_id, *file_id, settings, stop);
    } catch (const chat::HostError& e) {
      return chat::ToolOutput::plain("The import failed: " + chain_text(e));
    }
    // A refusal is a value, not an exception. {"refused":{"error":"no rows"}} is answered as
    // "Nothing was imported: no rows"; without an error text the last word is "refused".
    if (const Value* refused = outcome.find("refused")) {
      const json::String* error =
          refused->find("error") ? refused->find("error")->as_string() : nullptr;
      return chat::ToolOutput::plain("Nothing was imported: " +
                                     (error ? error->str() : std::string("refused")));
    }
    // Without an "imported" member the whole outcome is shown. `shown` refers into `outcome`, so
    // `outcome` must stay unchanged until the text and the source's id and name are taken from it.
    const Value* imported = outcome.find("imported");
    const Value& shown = imported ? *imported : outcome;
    const std::string rendered = chat::to_pretty_json(shown);
    const std::string source_id = text_member(shown.find("source"), "id");
    const std::string source_name = text_member(shown.find("source"), "name");

    std::optional<chat::ChatWidget> form;
    // Only a table source takes a role, so a blob import gets no form, and neither does an answer
    // without a source id to bind the form to.
    if (*kind == "structured" && !source_id.empty()) {
      // The file is already stored here. Reporting a failure of the role listing as a failed
      // import could lead the model to import the file a second time.
      try {
        form = draw_context_role_form(
            context.host->host_env(), source_id, source_name,
            context.service<context_data::ContextHost>().host_context_roles(stop), std::nullopt);
      } catch (const chat::HostError&) {
        // Without the roles on offer the import stands without a form.
      }
    }
    if (form) {
      const std::string lead =
          fmt::format("Imported {}. A form to choose its recipe role is drawn.", source_name);
      std::string text =
          fmt::format("{}{}{}{}{}{}", "Imported the file as a table source.", role_note,
                      " The user picks its recipe role in the form drawn with this answer. ",
                      kRoleFormGuidance, "\n\nThe new source:\n", rendered);
      return chat::ToolOutput::rich(lead, {inference::TextBlock{std::move(text)}}, std::move(form));
    }
    return chat::ToolOutput::plain(fmt::format(
        "{}{}{}{}", "Imported into the context store.", role_note,
        " A table source's recipe role is given by the user, in a role form or the Context Data "
        "view.\n\nThe new source:\n",
        rendered));
  }
};

// The sheets of a preview with at most five sample rows each and long cell texts shortened.
void trim_previews(Value& answer) {
  // Edits the answer in place. Anything that does not have the expected shape is left as it is, so
  // an unusual answer is still shown.
  Value* sheets = answer.find("sheets");
  if (!sheets || !sheets->is_array()) return;
  for (Value& sheet : *sheets->as_array()) {
    Value* rows = sheet.find("sampleRows");
    if (!rows || !rows->is_array()) continue;
    // Rows are dropped before the cell loop, so only rows that stay are walked: of eight sample
    // rows, five remain and three are never looked at.
    if (rows->as_array()->size() > kSampleRows) rows->as_array()->resize(kSampleRows);
    for (Value& row : *rows->as_array()) {
      if (!row.is_object()) continue;
      for (json::Member& cell : *row.as_object()) {
        const json::String* text = cell.second.as_string();
        // The limit counts characters, not bytes. A cell of 120 characters stays whole; one of 121
        // becomes its first 120 and the ellipsis. Cells that are not strings are kept.
        if (!text || json::char_count(*text) <= kCellChars) continue;
        // The shortened text is built as a string of its own before the assignment, because `text`
        // points into the very cell that is being replaced.
        cell.second = Value(std::string(json::first_chars(*text, kCellChars)) + "\u2026");
      }
    }
  }
}

class PreviewContextImport final : public chat::Tool {
 public:
  chat::ToolDefinition definition() const override {
    return {"preview_context_import",
            "Previews a file the user attached to this chat before it is imported with "
            "import_context_source: its sheets, their columns, a few sample rows, the row count, "
            "the suggested key columns and header row, optionally for one sheet, with a chosen "
            "header row and with import steps applied. Nothing is imported. When a workbook's "
            "preview is cut, preview one sheet at a time with sheetName.",
            preview_context_import_schema()};
  }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> file_id = string_arg(input, "fileId");
    if (!file_id) return chat::ToolOutput::plain(std::string(kFileIdRequired));
    // Built from nothing, so only sheetName, headerRow and steps can reach the host; other members
    // of the input are ignored.
    Value options = Value::object();
    if (const Value* sheet = input.find("sheetName");
        sheet && sheet->as_string() && !sheet->as_string()->empty()) {
      options["sheetName"] = *sheet;
    }
    // Header rows count from 1. A value that does not read as an unsigned number falls back to 0
    // and, like a real 0, is left out.
    if (const Value* row = input.find("headerRow"); row && row->as_u64().value_or(0) >= 1) {
      options["headerRow"] = *row;
    }
    const Value* steps = input.find("steps");
    // Steps are passed in every case, as null when the input has none, while the other two options
    // are simply absent.
    options["steps"] = steps ? *steps : Value();

    Value answer;
    try {
      answer = context.service<context_data::ContextHost>().host_list_file_sheets(
          context.notebook_id, *file_id, options, stop);
    } catch (const chat::HostError& e) {
      return chat::ToolOutput::plain("Could not preview that file: " + chain_text(e));
    }
    // Trimming comes before rendering, so the size limit below applies to the shortened text and a
    // large workbook is cut less often.
    trim_previews(answer);
    std::string text = chat::to_pretty_json(answer);
    if (text.size() > kContextTextCap) {
      // The helper gives the prefix that ends on a whole character, and its size is where the text
      // is cut. The note is added afterwards, so the answer may exceed the cap by the note's
      // length.
      text.resize(cut_at_char_boundary(text, kContextTextCap).size());
      text += kPreviewCutNote;
    }
    return chat::ToolOutput::plain(std::move(text));
  }
};

}  // namespace

chat::ToolHandle make_import_context_source(chat::ToolVariant) {
  return std::make_shared<ImportContextSource>();
}

chat::ToolHandle make_preview_context_import(chat::ToolVariant) {
  return std::make_shared<PreviewContextImport>();
}

}  // namespace norva::document_tools
