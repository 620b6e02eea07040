/*
 * Lists one application's uploads by reading the reply once and giving it out twice, as an HTML
 * card kept in the chat and as JSON beside a summary line. The call ends early with a plain text
 * when read_application yields a text or the reply holds no application. Otherwise it masks the
 * reply, copies the file list out of it and removes "blobName" from the copy, so card and JSON are
 * built from the same reduced list. The card must be rendered and the count taken before that list
 * is moved into the JSON result.
 */
#include "norva-los-tools/src/sync1_get_files.hpp"

#include <fmt/format.h>

#include <cmath>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_common.hpp"

namespace norva::los_tools {

namespace {

// The texts holding {} go through fmt::runtime, so a placeholder that does not match its arguments
// throws at run time instead of failing the build. kNote serves as JSON text and is also put into
// the card unescaped, so it must stay valid HTML.
struct Texts {
  static constexpr std::string_view kDescription =
      "List the files uploaded to one Sync1 loan application: names, upload types, sizes, "
      "sources and upload dates. Metadata only: it never opens a file. Take the application_id "
      "from a sync1_search_applications result.";
  static constexpr std::string_view kNotFound = "No application {} was found in Sync1.";
  static constexpr std::string_view kNote =
      "Metadata only \u2014 this tool does not read file contents.";
  static constexpr std::string_view kAnswer =
      "Sync1 application {} has {} uploaded file{} (metadata only \u2014 no download). See the "
      "files card.";
};

std::string plural_s(size_t count) { return count == 1 ? "" : "s"; }

// The member `key` as a trimmed text; empty when it is no text.
std::string trimmed_text(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  const json::String* text = value != nullptr ? value->as_string() : nullptr;
  return text != nullptr ? std::string(json::trim_unicode(std::string_view(*text))) : "";
}

// Builds one row of the card: a title line and a line of details, where a detail with no usable
// value is left out rather than shown as empty.
std::string file_row(const json::Value& file) {
  std::string title = trimmed_text(file, "fileName");
  // A blank "fileName" trims to empty and so counts as missing, which lets "name" and then the
  // placeholder take over.
  if (title.empty()) title = trimmed_text(file, "name");
  if (title.empty()) title = "(unnamed file)";
  std::vector<std::string> items;
  if (const json::Value* type = file.find("uploadType"); type != nullptr && type->is_object()) {
    if (const json::Value* name = type->find("name"); name != nullptr && name->is_string()) {
      items.emplace_back(std::string_view(*name->as_string()));
    }
  }
  if (const json::Value* size = file.find("fileSize"); size != nullptr && size->is_number()) {
    // A size of zero or below, or one that does not convert to a double, adds no item.
    const double bytes = size->as_f64().value_or(0);
    if (bytes > 0) items.push_back(file_size_text(bytes));
  }
  if (std::string source = trimmed_text(file, "source"); !source.empty()) {
    items.push_back(std::move(source));
  }
  // Ten characters keep the day of an ISO timestamp: "2024-05-01T09:30:00Z" becomes "2024-05-01".
  if (const std::string date = trimmed_text(file, "uploadDate"); !date.empty()) {
    items.push_back(fmt::format("Uploaded {}", json::first_chars(date, 10)));
  }
  std::string details;
  for (const std::string& item : items) {
    if (!details.empty()) details += "  \u00b7  ";
    details += item;
  }
  // Escaping comes last, over the joined details, so values from Sync1 cannot add markup to the
  // card.
  return fmt::format(
      R"(<div style="border-top:1px solid #eee;padding:10px 4px;"><div style="font-size:14px;)"
      R"(font-weight:600;color:#1a1c1f;">{}</div><div style="font-size:12px;color:#52525b;)"
      R"(margin-top:2px;">{}</div></div>)",
      chat::escape_html(title), chat::escape_html(details));
}

class Sync1GetFiles final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return sync1_credential_sets(); }

  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"sync1_get_files", std::string(Texts::kDescription),
                                application_id_schema()};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    std::variant<ApplicationRead, std::string> read =
        read_application(context, arguments, "get_application_files", "file listing", stop);
    // The text alternative is already the finished answer, so it is passed on unchanged.
    if (std::string* text = std::get_if<std::string>(&read)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    ApplicationRead& done = std::get<ApplicationRead>(read);
    const int64_t id = done.id;
    const std::string& id_text = done.id_text;
    json::Value& reply = done.reply;
    // Both masks run over the whole reply before anything is taken from it, because the card and
    // the JSON carry what is read below.
    mask_tax_id(reply);
    mask_account_number(reply);
    const json::Value* applications = reply.find("applications");
    const json::Value* application =
        applications != nullptr ? applications->find("application") : nullptr;
    if (application == nullptr || application->is_null()) {
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kNotFound), id));
    }
    json::Value::Array files;
    if (const json::Value* list = application->find("applicationFiles");
        list != nullptr && list->is_array()) {
      // A copy is needed here: the entries are edited below and later moved, while `list` is a
      // const view into the reply.
      files = *list->as_array();
    }
    // Entries that are not objects have no "blobName" to lose and stay in the list, so they still
    // count.
    for (json::Value& file : files) {
      if (json::Value::Object* object = file.as_object()) object->erase("blobName");
    }

    const std::string card = render_files_card(id, files);
    try {
      // "loanNum" identifies the card, so a repeated call for the same application replaces it
      // even when "count" has changed.
      context.upsert_artifact({"application-files",
                               "text/html",
                               chat::Bytes(card.begin(), card.end()),
                               {{"loanNum", id_text}, {"count", std::to_string(files.size())}}},
                              {"loanNum"}, stop);
    } catch (const std::exception&) {
      // The answer carries the same listing: it stands without the card.
    }

    // Taken before the move into the result, after which `files` no longer holds the list.
    const size_t count = files.size();
    json::Value::Object result;
    result.emplace("applicationId", json::Value(static_cast<long long>(id)));
    result.emplace("files", json::Value(std::move(files)));
    result.emplace("note", json::Value(Texts::kNote));
    return chat::ToolOutput::with_blocks(
        fmt::format(fmt::runtime(Texts::kAnswer), id, count, plural_s(count)),
        {inference::TextBlock{json::to_string(json::Value(std::move(result)))}});
  }
};

}  // namespace

std::string file_size_text(double bytes) {
  constexpr double kMb = 1024.0 * 1024.0;
  if (bytes >= kMb) return fmt::format("{:.1f} MB", std::nearbyint(bytes / kMb * 10) / 10);
  if (bytes >= 1024) return fmt::format("{:.0f} KB", std::nearbyint(bytes / 1024));
  return fmt::format("{:.0f} B", std::nearbyint(bytes));
}

// Expects "blobName" to be gone already. An empty list shows a message in place of rows, and the
// note closes the card in both cases.
std::string render_files_card(int64_t id, const json::Value::Array& files) {
  std::string body = R"(<div style="padding:6px 16px 14px;">)";
  if (files.empty()) {
    body += R"(<div style="padding:16px 4px;color:#8e8e93;font-size:13px;">No files uploaded to )"
            R"(this application.</div>)";
  }
  for (const json::Value& file : files) body += file_row(file);
  body += R"(</div><div style="padding:10px 16px 14px;border-top:1px solid #eee;font-size:11px;)"
          R"(color:#8e8e93;">)";
  body += Texts::kNote;
  body += "</div>";
  return chat::card_page(
      fmt::format("Files \u00b7 App #{}", id),
      fmt::format("Sync1 \u00b7 {} file{}", files.size(), plural_s(files.size())), body);
}

chat::ToolHandle make_sync1_get_files(chat::ToolVariant) {
  return std::make_shared<Sync1GetFiles>();
}

}  // namespace norva::los_tools
