/*
 * Answers a request for the printed guide by attaching a fixed document, at most once per chat and
 * template as long as the marker can be saved and read. A call fingerprints the template, looks
 * for a matching marker among the chat's artifacts, and otherwise renders the PDF, saves it and
 * then saves the marker. The tool adds no state of its own: what it remembers lives in the chat.
 * Failures in rendering or saving are caught and worded as replies.
 */
#include "norva-notebook-tools/src/cheat_sheet.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebook-tools/src/notebook_tool.hpp"
#include "norva-reports/src/typst/typst_pdf.hpp"

namespace norva::notebook_tools {

namespace {

constexpr std::string_view kMarkerType = "cheat-sheet-marker";
constexpr std::string_view kDescription =
    "Attach the application's printable two-page quick reference (features, example prompts and "
    "fixes for common problems) to the chat as a PDF. The document is fixed; nothing needs to be "
    "written. Asked again in the same chat, it says the sheet is already attached.";
constexpr std::string_view kSchema = R"({"type":"object","properties":{}})";

// A failed lookup, unreadable JSON and a missing or non-string fingerprint all count as not
// rendered. The worst outcome is a second copy of the sheet, never a claim that rests on a broken
// marker.
bool already_rendered(const chat::ChatContext& context, const std::string& fingerprint,
                      std::stop_token stop) {
  try {
    const std::optional<std::string> marker = context.latest_artifact_text(kMarkerType, stop);
    if (!marker) return false;
    const json::Value value = json::parse(*marker);
    const json::Value* stored = value.find("fingerprint");
    return stored != nullptr && stored->is_string() && stored->as_string()->view() == fingerprint;
  } catch (const std::exception&) {
    return false;
  }
}

class CreateCheatSheet final : public FactTool {
 public:
  CreateCheatSheet()
      : FactTool({"create_cheat_sheet", kDescription, kSchema, skills({"norva-guide"}),
                  chat::ToolShowcase{"file-text", "bronze", "Printable cheat sheet",
                                     "Get the Norva quick reference — features, example prompts, "
                                     "and fixes — as a printable PDF.",
                                     "Can I get a printable cheat sheet of how to use the app?"}}) {
  }

  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // Taken from the markup itself, so a build with changed text attaches its new sheet even in a
    // chat that holds the old one.
    const std::string fingerprint = template_fingerprint(cheat_sheet_template());
    if (already_rendered(context, fingerprint, stop)) {
      return reply(fmt::format(
          "\"{}\" is already attached to this chat — open the earlier PDF above to view, print or "
          "download it.",
          kCheatSheetTitle));
    }
    std::vector<uint8_t> pdf;
    try {
      pdf = dispatch::run_blocking([] {
        return reports::render_typst_pdf_without_files(cheat_sheet_template(),
                                                       json::Value::object());
      });
    } catch (const std::exception& e) {
      return reply(fmt::format(
          "The quick reference could not be rendered this time: {} — nothing was attached; try "
          "again later or open the Guide from the ? panel.",
          e.what()));
    }
    const std::string title(kCheatSheetTitle);
    try {
      context.save_artifact_parts("report", "application/pdf", chat::Bytes(pdf.begin(), pdf.end()),
                                  {{"label", title}, {"name", title}, {"title", title}}, stop);
    } catch (const std::exception& e) {
      return reply(fmt::format(
          "The quick reference was rendered but could not be saved to the chat: {} — try again.",
          e.what()));
    }
    // The marker must follow the saved PDF. Written earlier, it would make the next call report an
    // attachment although the save had failed.
    json::Value marker = json::Value::object();
    marker["fingerprint"] = fingerprint;
    try {
      context.save_artifact_parts(std::string(kMarkerType), "application/json", json_bytes(marker),
                                  {}, stop);
    } catch (const std::exception&) {
      // Without the marker the next request in this chat renders the sheet again.
    }
    return reply(fmt::format(
        "\"{}\" is attached to the chat as a two-page PDF — open it to view, print or download it.",
        kCheatSheetTitle));
  }
};

}  // namespace

std::string template_fingerprint(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // The cast matters for bytes from 0x80 up, which UTF-8 text contains: where char is signed,
    // 0xE2 would widen to 0xFFFFFFFFFFFFFFE2 and change the upper bits of the hash too.
    hash ^= static_cast<uint8_t>(c);
    // Unsigned multiplication wraps modulo 2^64, as the hash requires.
    hash *= 0x100000001b3ULL;
  }
  // Padding keeps the leading zeros, so 0x1f becomes 000000000000001f. Stored markers are compared
  // as text, and another format would make them all mismatch.
  return fmt::format("{:016x}", hash);
}

chat::ToolHandle make_create_cheat_sheet(chat::ToolVariant) {
  return std::make_shared<CreateCheatSheet>();
}

}  // namespace norva::notebook_tools
