/*
 * Turns a model's call into text taken from the chat context, the recipe catalog or the recall
 * callback. An artifact id is first looked up in the session's listing, to turn binary media away,
 * and then read as text; a recipe address goes to the catalog instead, without a search of the
 * session. Both paths end in the same paging by lines, the recipe's with a header in front that
 * uses up part of the page. The tool classes here add no state of their own except the callback
 * that recall_memory is built with.
 */
#include "norva-notebook-tools/src/session_artifacts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-catalog/src/catalog_host.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-tools/src/notebook_tool.hpp"

namespace norva::notebook_tools {

namespace {

// The size limit handed to page_lines. A plain artifact gets all of it, while a recipe's script
// gets what its header leaves.
constexpr size_t kPageCap = 60000;
// The least a recipe's page is given, however long its header is.
constexpr size_t kHeaderedPageFloor = 1000;
// Six header fields are cut to this many characters, so together they take at most 1,200 of the
// page.
constexpr size_t kHeaderPieceChars = 200;

constexpr std::string_view kReadDescription =
    "Read one artifact of this chat session by its id (as list_artifacts shows it), or the "
    "script of a recipe of this install's catalog by its address recipe://<recipe_key> or "
    "recipe://<recipe_key>@<version>, a window of lines at a time. Long texts come in pages; the "
    "footer says how to go on. Binary artifacts (PDFs, images) are not read here.";
constexpr std::string_view kReadSchema = R"({"type":"object","additionalProperties":false,
  "required":["artifactId"],"properties":{
  "artifactId":{"type":"string","description":"An artifact id from list_artifacts, or recipe://<recipe_key>[@<version>]."},
  "offset":{"type":"integer","minimum":1,"description":"First line to show (1-based)."},
  "limit":{"type":"integer","minimum":1,"description":"Most lines to show."}}})";
constexpr std::string_view kListDescription =
    "List what this chat session has saved so far (results, drafts, cards, selections), oldest "
    "first, one line each with its id, type, name and media type, to pick an id for "
    "read_artifact or edit_artifact.";
constexpr std::string_view kListSchema =
    R"({"type":"object","additionalProperties":false,"properties":{}})";
constexpr std::string_view kRecallDescription =
    "Recall one detail of the institution's memory by its exact title, as the memory index in "
    "your instructions lists it. The detail is shown to you for this turn only.";
constexpr std::string_view kRecallSchema = R"({"type":"object","required":["title"],"properties":{
  "title":{"type":"string","description":"The title of the remembered detail, as the memory index lists it."}}})";

// Shared by read_artifact and list_artifacts; recall_memory passes an empty skill list instead.
chat::ToolRequirement authoring() { return skills({"starlark-recipe-authoring"}); }

std::string body_of(const chat::TextPage& page) { return page.page + page.footer; }

class ReadArtifact final : public FactTool {
 public:
  ReadArtifact() : FactTool({"read_artifact", kReadDescription, kReadSchema, authoring(), {}}) {}

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> id = trimmed_string(input, "artifactId");
    if (!id) {
      return reply(
          "An artifactId is required — call list_artifacts to find it, or pass a "
          "recipe://<recipe_key> address.");
    }
    const uint64_t offset = window_offset(input);
    const std::optional<uint64_t> limit = window_limit(input);
    if (id->starts_with(kRecipeAddressPrefix))
      return reply(read_recipe(context, *id, offset, limit, stop));

    const std::vector<chat::ArtifactEntry> artifacts = context.find_artifacts(stop);
    const auto found = std::find_if(artifacts.begin(), artifacts.end(),
                                    [&](const chat::ArtifactEntry& a) { return a.id == *id; });
    // The listing is consulted only for the media type. The end test guards the dereference, and
    // an id that is not listed is not refused here: it goes on to the read below, which decides.
    if (found != artifacts.end() && !is_textual_media_type(found->mime_type)) {
      return reply(fmt::format(
          "\"{}\" ({}) is binary ({}) — its content can't be read inline. It renders as a card in "
          "the app; verify it from the data the recipe passed in.",
          found->name.value_or(found->id), found->artifact_type, found->mime_type));
    }
    const std::optional<std::string> text = context.read_artifact_text(*id, stop);
    // An empty result does not tell an unknown id from an artifact without text, so one reply
    // covers both.
    if (!text) {
      return reply(fmt::format(
          "No artifact with id \"{}\" in this session (or it has no readable content) — call "
          "list_artifacts to see what exists.",
          *id));
    }
    return reply(body_of(chat::page_lines(*text, offset, limit, kPageCap)));
  }

 private:
  static std::string read_recipe(const chat::ChatContext& context, const std::string& id,
                                 uint64_t offset, std::optional<uint64_t> limit,
                                 std::stop_token stop) {
    const std::string_view rest = std::string_view(id).substr(kRecipeAddressPrefix.size());
    const auto address = parse_recipe_address(rest);
    if (!address) {
      return fmt::format(
          "\"{}{}\" is not a recipe address — use recipe://<recipe_key> or "
          "recipe://<recipe_key>@<version>.",
          kRecipeAddressPrefix, rest);
    }
    const auto& [key, version] = *address;
    // An address without @version passes no version, which asks the catalog for the active recipe;
    // with one, exactly that version is asked for. The views point into address, which lives until
    // this function returns.
    const std::optional<json::Value> entry =
        context.service<catalog::CatalogHost>().host_get_recipe(
            key, version ? std::optional<std::string_view>(*version) : std::nullopt, stop);
    // The two replies differ because the way on differs: a missing version can be dropped from the
    // address, while a missing key has to be looked up again.
    if (!entry) {
      if (version) {
        return fmt::format(
            "No version \"{}\" of recipe \"{}\" in this install's catalog (local or HQ). Drop "
            "the @version to read the one that runs here.",
            *version, key);
      }
      return fmt::format(
          "No active recipe \"{}\" in this install's catalog (local or HQ) — call list_recipes "
          "to see what exists.",
          key);
    }
    return recipe_artifact_header(catalog_recipe_from(*entry), offset, limit);
  }
};

class ListArtifacts final : public FactTool {
 public:
  ListArtifacts() : FactTool({"list_artifacts", kListDescription, kListSchema, authoring(), {}}) {}

  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    std::vector<chat::ArtifactEntry> artifacts = context.find_artifacts(stop);
    // Takes the chat's own bookkeeping out before the count, so the number in the heading equals
    // the lines below it. Only the listing is filtered; read_artifact searches all entries.
    std::erase_if(artifacts, [](const chat::ArtifactEntry& a) {
      return a.artifact_type == "chat-session" || a.artifact_type == "chat-message" ||
             a.artifact_type == "cel-source";
    });
    if (artifacts.empty()) return reply("No artifacts persisted in this session yet.");
    std::string out =
        fmt::format("{} artifact(s) in this session (oldest first):\n", artifacts.size());
    // Keeps the order find_artifacts gives, since nothing here sorts; the heading's "oldest first"
    // rests on that. A missing name or display is shown as a dash, so each line has the same six
    // columns.
    for (const chat::ArtifactEntry& a : artifacts) {
      out += fmt::format("  - {} | type: {} | name: {} | {} | display: {} | {}\n", a.id,
                         a.artifact_type, a.name.value_or("\u2014"), a.mime_type,
                         a.display.value_or("\u2014"), a.created_at);
    }
    return reply(std::move(out));
  }
};

// Passes the title on and returns the callback's text as the answer. The callback must be set when
// the tool is made, because call dereferences it. The chat context is not used, so what can be
// recalled depends on the callback alone.
class RecallMemoryTool final : public FactTool {
 public:
  explicit RecallMemoryTool(chat::SharedRecallCallback recall)
      : FactTool({"recall_memory", kRecallDescription, kRecallSchema, skills({}), {}}),
        recall_(std::move(recall)) {}

  chat::ToolOutput call(json::Value input, const chat::ChatContext&,
                        std::stop_token) const override {
    const json::Value* title = input.find("title");
    // A missing title, or one that is not a string, reaches the callback as the empty text, so the
    // callback words the reply for that case too.
    const std::string text =
        title != nullptr && title->is_string() ? title->as_string()->str() : std::string();
    return reply((*recall_)(text));
  }

 private:
  chat::SharedRecallCallback recall_;
};

std::string first_piece(std::string_view text) {
  return std::string(json::first_chars(text, kHeaderPieceChars));
}

}  // namespace

std::string recipe_artifact_header(const CatalogRecipe& recipe, uint64_t offset,
                                   std::optional<uint64_t> limit) {
  std::string body;
  // Stays in force unless a script is found, so it also describes a bundle that fails to parse.
  std::string_view kind = "bundle JSON (no Starlark script)";
  try {
    const json::Value bundle = json::parse(recipe.bundle_json);
    const json::Value* script = bundle.find("script");
    if (script != nullptr && script->is_string()) {
      body = script->as_string()->str();
      kind = "Starlark script";
    } else {
      body = chat::to_pretty_json(bundle);
    }
  } catch (const std::exception&) {
    // A bundle that cannot be parsed or printed is shown as its raw stored text, so the reader
    // still gets an answer.
    body = recipe.bundle_json;
  }
  // The line count is that of the whole body, not of the window, so the model can tell how far it
  // may page. The seal is shortened to 12 characters.
  const std::string header = fmt::format(
      "{}{}@{} — \"{}\"\nsource: {} · tier: {}/{} · sha256 {}… · {}\n{}: {} lines. Read in place "
      "from the catalog — nothing was copied into this session.\n---\n",
      kRecipeAddressPrefix, first_piece(recipe.recipe_key), first_piece(recipe.version),
      first_piece(recipe.name), first_piece(recipe.source), first_piece(recipe.institution_id),
      first_piece(recipe.product_key), std::string(json::first_chars(recipe.sha256, 12)),
      recipe.active ? "active" : "superseded (not the version that runs)", kind, count_lines(body));
  const size_t header_chars = json::char_count(header);
  // The comparison comes before the subtraction because the sizes are unsigned and would wrap. A
  // header of 400 characters leaves 59,600 for the page; one of 59,500 would leave 500, which the
  // floor raises to 1,000.
  const size_t cap =
      std::max(header_chars < kPageCap ? kPageCap - header_chars : 0, kHeaderedPageFloor);
  return header + body_of(chat::page_lines(body, offset, limit, cap));
}

chat::ToolHandle make_read_artifact(chat::ToolVariant) { return std::make_shared<ReadArtifact>(); }
chat::ToolHandle make_list_artifacts(chat::ToolVariant) {
  return std::make_shared<ListArtifacts>();
}
chat::ToolHandle make_recall_memory(chat::SharedRecallCallback recall) {
  return std::make_shared<RecallMemoryTool>(std::move(recall));
}

}  // namespace norva::notebook_tools
