/*
 * Lets the model list the artifacts in the selected source notebook and read one of them by id.
 * Both tools resolve the selection first and fetch the notebook's artifacts afresh on each call,
 * so an id from a listing is looked up again when it is read. The listing drops internal types and
 * groups the rest by run. Reading goes by media type: inline documents are attached or replaced by
 * their text, textual files are paged by lines, and other files get an explanation. Problems the
 * tools detect themselves are answered as replies that say what to do next.
 */
#include "norva-notebook-tools/src/run_outputs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-notebook-tools/src/document_for_model.hpp"
#include "norva-notebook-tools/src/notebook_tool.hpp"
#include "norva-notebook-tools/src/selected_source.hpp"

namespace norva::notebook_tools {

namespace {

constexpr size_t kPageCap = 60000;
constexpr std::string_view kNoSelection =
    "No notebook selected yet — select one with select_source_notebook first.";
// Types left out of the listing. The array size must match the entries: a larger size would leave
// empty strings at the end, and an artifact with an empty type would then count as internal.
constexpr std::array<std::string_view, 18> kInternalTypes = {
    "ocr-text",        "staged-pdf",       "page-image",         "data-input",    "xlsx-sheet",
    "cel-source",      "file-profile",     "ocr-document",       "chat-session",  "chat-message",
    "uploaded-file",   "document-page",    "optimized-pdf",      "xlsx-manifest", "staged-segment",
    "extracted-image", "attachment-image", "data-classification"};

constexpr std::string_view kListDescription =
    "List the results that recipe runs left in the selected source notebook (reviews, findings, "
    "reports, cards, PDFs, images), grouped by run, newest run first, with each result's id for "
    "read_source_notebook_artifact.";
constexpr std::string_view kListSchema =
    R"({"type":"object","additionalProperties":false,"properties":{}})";
constexpr std::string_view kReadDescription =
    "Read one result of the selected source notebook by its id: a text result comes back a "
    "window of lines at a time, a PDF or an image is handed to you to read directly. Other files "
    "open as cards in the notebook; read the run's text results instead.";
constexpr std::string_view kReadSchema = R"({"type":"object","additionalProperties":false,
  "required":["artifactId"],"properties":{
  "artifactId":{"type":"string","description":"The result's id, as list_source_notebook_artifacts shows it."},
  "offset":{"type":"integer","minimum":1,"description":"First line to show (text results)."},
  "limit":{"type":"integer","minimum":1,"description":"Most lines to show (text results)."}}})";

// The results point into the artifact vector of the listing call, so a group must not outlive that
// vector, and the vector must not change while groups exist. A group is created only when a result
// is about to be added, so it is not empty once filled. newest() takes the last element and is
// therefore right only after the results have been sorted by time.
struct RunGroup {
  std::optional<std::string> run_id;
  std::vector<const chat::ArtifactEntry*> results;
  const std::string& newest() const { return results.back()->created_at; }
};

class ListSourceNotebookArtifacts final : public FactTool {
 public:
  ListSourceNotebookArtifacts()
      : FactTool({"list_source_notebook_artifacts",
                  kListDescription,
                  kListSchema,
                  chat::NoRequirement{},
                  {}}) {}

  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<SelectedNotebook> source = read_selected_source_notebook(context, stop);
    if (!source) return reply(std::string(kNoSelection));
    const std::vector<chat::ArtifactEntry> artifacts = context.find_artifacts_in(source->id, stop);
    std::vector<RunGroup> groups;
    size_t results = 0;
    for (const chat::ArtifactEntry& artifact : artifacts) {
      // Skipped before counting, so a notebook that holds nothing but internal artifacts is
      // reported as having no results.
      if (is_internal_artifact_type(artifact.artifact_type)) continue;
      ++results;
      // Two empty run ids compare equal, so all artifacts without a run share one group.
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const RunGroup& g) { return g.run_id == artifact.run_id; });
      // Inserting may move the groups in memory, so the iterator is taken from insert and the old
      // one is not used again.
      if (group == groups.end()) group = groups.insert(groups.end(), RunGroup{artifact.run_id, {}});
      group->results.push_back(&artifact);
    }
    if (results == 0) {
      return reply(
          fmt::format("No results in \"{}\" yet — run a recipe on it, then list its results again.",
                      source->name));
    }
    // Counts only groups with a run id; the group without one adds to the results but not to the
    // runs in the heading.
    size_t runs = 0;
    for (RunGroup& group : groups) {
      // Oldest first within a group, which newest() and the order of the groups depend on.
      // created_at is a string and is compared as text. Equal times keep the order in which the
      // store returned them.
      std::stable_sort(group.results.begin(), group.results.end(),
                       [](const auto* a, const auto* b) { return a->created_at < b->created_at; });
      if (group.run_id) ++runs;
    }
    // Runs come before the group without a run, and among runs the one with the latest result
    // leads. A run with results at times 1 and 4 thus precedes one with results at 2 and 3. The
    // test of a.run_id in the last line makes the comparison false for the runless group, as a
    // strict ordering needs.
    std::stable_sort(groups.begin(), groups.end(), [](const RunGroup& a, const RunGroup& b) {
      if (a.run_id.has_value() != b.run_id.has_value()) return a.run_id.has_value();
      return a.run_id && a.newest() > b.newest();
    });
    std::string out = fmt::format("{} result(s) in \"{}\" across {} run(s), newest run first:\n",
                                  results, source->name, runs);
    // The sort put the newest run first, so the first run printed is the one to mark as latest.
    bool first_run = true;
    for (const RunGroup& group : groups) {
      if (group.run_id) {
        out += fmt::format("Run {} — {}{}\n", *group.run_id, group.newest(),
                           first_run ? " (latest)" : "");
        first_run = false;
      } else {
        out += "Not part of a run\n";
      }
      for (const chat::ArtifactEntry* a : group.results) {
        out += fmt::format("  - {} | type: {} | name: {} | {} | display: {} | {}\n", a->id,
                           a->artifact_type, a->name.value_or("\u2014"), a->mime_type,
                           a->display.value_or("\u2014"), a->created_at);
      }
    }
    return reply(std::move(out));
  }
};

class ReadSourceNotebookArtifact final : public FactTool {
 public:
  ReadSourceNotebookArtifact()
      : FactTool({"read_source_notebook_artifact", kReadDescription, kReadSchema,
                  chat::NoRequirement{},
                  chat::ToolShowcase{"list-checks", "teal", "Explain a review or report",
                                     "Ask what a review, report or findings list concluded.",
                                     "What did the latest review find?"}}) {}

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> id = trimmed_string(input, "artifactId");
    if (!id)
      return reply("An artifactId is required — call list_source_notebook_artifacts to find it.");
    const std::optional<SelectedNotebook> source = read_selected_source_notebook(context, stop);
    if (!source) return reply(std::string(kNoSelection));
    const std::vector<chat::ArtifactEntry> artifacts = context.find_artifacts_in(source->id, stop);
    // Searching the notebook's own list means an id from another notebook is not found here. The
    // entry also supplies the name and media type before any content is loaded.
    const auto found = std::find_if(artifacts.begin(), artifacts.end(),
                                    [&](const chat::ArtifactEntry& a) { return a.id == *id; });
    if (found == artifacts.end()) {
      return reply(fmt::format(
          "No result with id \"{}\" in \"{}\" — call list_source_notebook_artifacts to see what "
          "exists.",
          *id, source->name));
    }
    const std::string display = found->name.value_or(found->id);
    // A reference into artifacts, as found is an iterator into it; the vector has to stay
    // unchanged until the call returns.
    const std::string& media_type = found->mime_type;
    // Tested before the textual check, so a type that both would accept is handled as a document.
    if (is_inline_document_type(media_type)) {
      const std::optional<chat::ArtifactContent> content =
          context.get_artifact_in(source->id, found->id, stop);
      if (!content)
        return reply(fmt::format("\"{}\" has no readable content in the store.", display));
      // Measured on the raw bytes, before Base64 adds about a third, and ahead of the model check,
      // so the text fallback does not get oversized files either. The size in the answer is cut to
      // whole millions: 7,900,000 bytes are shown as 7 MB.
      if (content->content.size() > kInlineDocumentLimit) {
        return reply(fmt::format(
            "\"{}\" is too large to read inline ({} MB). Ask for the text version of this result "
            "if the run produced one.",
            display, content->content.size() / 1'000'000));
      }
      // A model that reads tool results as text gets the file's text, never the claim of an
      // attachment it does not receive.
      if (!model_takes_documents(context)) {
        // Both ways out of this branch return, so a model that reads results as text never reaches
        // the attachment code below.
        if (std::optional<std::string> text =
                file_text_in_place_of(context, content->content, media_type, display, stop)) {
          return reply(std::move(*text));
        }
        return reply(fmt::format(
            "\"{}\" ({}) has no text that can be read, and this model reads tool results as text, "
            "so the {} itself cannot be shown to it. If the same run produced a report or findings "
            "in text, read that instead.",
            display, found->artifact_type, document_kind(media_type)));
      }
      // The document block must come before the text block, whose wording says the result is
      // attached above.
      std::vector<inference::InferenceContentBlock> blocks;
      blocks.emplace_back(inference::DocumentBlock{
          inference::InferenceDocumentSource{inference::Base64Tag::Base64, media_type,
                                             crypto::base64_encode(content->content)},
          display});
      blocks.emplace_back(inference::TextBlock{fmt::format(
          "The result \"{}\" ({}) from notebook \"{}\" is attached above. Answer by reading it "
          "directly; ground your answer in it and name it. If the answer is not in it, say so.",
          display, found->artifact_type, source->name)});
      return chat::ToolOutput::with_blocks(
          fmt::format("Sent the {} \"{}\" inline for direct reading.", document_kind(media_type),
                      display),
          std::move(blocks));
    }
    // Only textual types go on to the text read; for the others the answer points to the card in
    // the notebook.
    if (!is_textual_media_type(media_type)) {
      return reply(fmt::format(
          "\"{}\" ({}) is a {} file — its content can't be read inline here. It opens as a card "
          "in the notebook; if the same run produced a report or findings in text, read that "
          "instead.",
          display, found->artifact_type, media_type));
    }
    const std::optional<std::string> text =
        context.read_artifact_text_in(source->id, found->id, stop);
    // Only absent text is refused. An existing but empty text goes on and yields a result with an
    // empty page.
    if (!text) return reply(fmt::format("\"{}\" has no readable content in the store.", display));
    // The window comes from the offset and limit in the input; kPageCap bounds the page in
    // addition to that window.
    const chat::TextPage page =
        chat::page_lines(*text, window_offset(input), window_limit(input), kPageCap);
    // Puts a blank line before a footer that does not bring its own line break. An empty footer,
    // or one that starts with a newline, gets nothing extra. The footer stays outside the result
    // element, apart from the file's own text.
    const std::string separator =
        !page.footer.empty() && !page.footer.starts_with('\n') ? "\n\n" : "";
    return reply(fmt::format("<result name=\"{}\">\n{}\n</result>{}{}", display, page.page,
                             separator, page.footer));
  }
};

}  // namespace

// Matches the whole type, case included: "page-image" is internal, "Page-Image" or "page-image-2"
// is not.
bool is_internal_artifact_type(std::string_view type) noexcept {
  return std::find(kInternalTypes.begin(), kInternalTypes.end(), type) != kInternalTypes.end();
}

chat::ToolHandle make_list_source_notebook_artifacts(chat::ToolVariant) {
  return std::make_shared<ListSourceNotebookArtifacts>();
}
chat::ToolHandle make_read_source_notebook_artifact(chat::ToolVariant) {
  return std::make_shared<ReadSourceNotebookArtifact>();
}

}  // namespace norva::notebook_tools
