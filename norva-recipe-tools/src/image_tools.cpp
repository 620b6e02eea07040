/*
 * Saves a chat's image defaults and generates or edits pictures that take those defaults into
 * account. SetImageDefaults::call checks the options and stores them as one JSON artifact.
 * GenerateImage::call reads the latest such artifact, settles each option between the saved value
 * and the argument, optionally loads a picture to edit, sends one request and stores the returned
 * images one by one as artifacts. The two tools share no memory: the saved artifact is their only
 * link, so its type and keys must stay the same on both sides. Most failures become a sentence in
 * the tool's output, so the conversation can carry on.
 */
#include "norva-recipe-tools/src/image_tools.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <span>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-document-tools/src/image_defaults.hpp"
#include "norva-inference/src/images.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"
#include "norva-recipe-tools/src/tool_error.hpp"

namespace norva::recipe_tools {

namespace {

using json::Value;

// Longest prompt that serves as a title unchanged. A title given by the caller is not held to it,
// and a shortened prompt gains an ellipsis on top.
constexpr size_t kTitleChars = 60;
// Used for saving, for reading back and as the settings panel's name; a change here leaves
// artifacts already saved under the old type unread.
constexpr std::string_view kSettingsType = "image-settings";

// Any key other than the first two gets the quality list, so callers must pass only the three text
// options; "count" has no list and is handled apart.
std::span<const std::string_view> choices_of(std::string_view key) {
  if (key == "aspect_ratio") return kImageAspectRatioChoices;
  if (key == "resolution") return kImageResolutionChoices;
  return kImageQualityChoices;
}

// The comparison is exact, so a value that differs only in case is not a choice.
bool is_choice(std::string_view key, std::string_view value) {
  for (std::string_view choice : choices_of(key)) {
    if (choice == value) return true;
  }
  return false;
}

// Gives the list for the error text, as in "a, b, c", with no separator before the first entry.
std::string joined_choices(std::string_view key) {
  std::string out;
  for (std::string_view choice : choices_of(key)) {
    if (!out.empty()) out += ", ";
    out += choice;
  }
  return out;
}

// Builds the schema's enum from the same list that is_choice checks, so what the model is offered
// and what set_image_defaults accepts cannot drift apart.
Value enum_of(std::string_view key) {
  Value names = Value::array();
  for (std::string_view choice : choices_of(key)) names.as_array()->push_back(Value(choice));
  return names;
}

// The saved value for `key`, trimmed, if it is non-blank and among the allowed choices.
std::optional<std::string> saved_option(const Value& saved, std::string_view key) {
  // The object check comes first because `saved` need not be an object: the chat may have no
  // defaults, or their text may not have parsed.
  std::optional<std::string> value = saved.is_object() ? text_arg(saved, key) : std::nullopt;
  if (value && !is_choice(key, *value)) return std::nullopt;
  return value;
}

// Returns the number as stored, without clamping; the clamp comes when the request is filled in.
std::optional<uint64_t> saved_count(const Value& saved) {
  return saved.is_object() ? image_count_arg(saved) : std::nullopt;
}

// The option the request carries: the caller's argument and the saved value, in the order the
// caller gives them precedence.
std::optional<std::string> resolve_image_option(bool direct_run, const Value& arguments,
                                                const Value& saved, std::string_view key) {
  // With 16:9 saved and 1:1 asked, a direct run gets 1:1 and any other call gets 16:9. Either way
  // the other value fills in when the preferred one is missing. Only the saved value is checked
  // against the choices here.
  std::optional<std::string> asked = text_arg(arguments, key);
  std::optional<std::string> stored = saved_option(saved, key);
  if (direct_run) return asked ? asked : stored;
  return stored ? stored : asked;
}

// The form schemas of the two tools' quick-tool chips share their shape and detail fields.
constexpr std::string_view kShapeField =
    R"({"key":"aspect_ratio","label":"Shape","type":"select","hint":"Auto",)"
    R"("choices":["1:1","16:9","9:16","4:3","3:4","3:2","2:3","21:9"]})";
// The forms spell their choices out as literal text, while the tool schemas take theirs from the
// choice lists, so adding or removing a choice means changing both places.
constexpr std::string_view kDetailField =
    R"({"key":"resolution","label":"Detail","type":"select","hint":"1k","choices":["1k","2k"]})";
constexpr std::string_view kCountField =
    R"({"key":"count","label":"Variations","type":"number","hint":"1"})";

// The arguments go into the JSON text verbatim, without escaping, so a quote or backslash in a
// label would break the form. `fields` must be complete field objects joined by commas. The
// doubled braces are fmt's way of writing a literal brace.
std::string form_text(std::string_view key, std::string_view label, std::string_view icon,
                      std::string_view tool, std::string_view fields) {
  return fmt::format(
      R"({{"$schema":"../../norva-forms/form-schema.schema.json","format":1,"key":"{}",)"
      R"("version":1,"label":"{}","icon":"{}","placements":["quick-tool"],)"
      R"("binding":{{"tool":"{}"}},"fields":[{}]}})",
      key, label, icon, tool, fields);
}

// Returns bare members without the enclosing braces, so that a caller can put its own properties
// before or after them; the caller supplies the commas at the seams. The enums are not here but
// are added by add_option_enums after parsing.
std::string option_properties() {
  return R"("aspect_ratio":{"type":"string"},"resolution":{"type":"string"},)"
         R"("quality":{"type":"string"},"count":{"type":"integer","minimum":1,"maximum":10})";
}

// Changes the schema in place, so it must be given a reference into the definition that is
// returned, not a copy.
void add_option_enums(Value& properties) {
  for (std::string_view key : {"aspect_ratio", "resolution", "quality"})
    properties[key]["enum"] = enum_of(key);
}

// ---- set_image_defaults ------------------------------------------------------------------------

class SetImageDefaults final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }
  std::vector<std::string> forms() const override {
    return {form_text("image-defaults", "Defaults", "sliders", "set_image_defaults",
                      fmt::format("{},{},{},{}", kShapeField, kDetailField,
                                  R"({"key":"quality","label":"Quality","type":"select",)"
                                  R"("hint":"Auto","choices":["auto","low","medium"]})",
                                  kCountField))};
  }
  std::optional<std::string> settings_panel() const override { return std::string(kSettingsType); }

  chat::ToolDefinition definition() const override {
    chat::ToolDefinition definition = tool_definition(
        "set_image_defaults",
        "Save this chat's image defaults: the shape, detail, quality and number of variations "
        "that generate_image uses. Options left out fall back to the provider's defaults.",
        R"({"type":"object","properties":{)" + option_properties() + "}}");
    add_option_enums(definition.input_schema["properties"]);
    return definition;
  }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // Starts empty rather than from the earlier defaults, so a save replaces them all. If 16:9 and
    // count 3 were saved and the call now gives only quality "low", shape and count are no longer
    // saved. A call without options stores an empty object, which clears the defaults.
    Value settings = Value::object();
    for (std::string_view key : {"aspect_ratio", "resolution", "quality"}) {
      const std::optional<std::string> value = text_arg(input, key);
      if (!value) continue;
      // A wrong choice ends the call before anything is stored, so earlier defaults stay in force
      // even if the other options were valid.
      if (!is_choice(key, *value)) {
        return chat::ToolOutput::plain(
            fmt::format("Error: \"{}\" is not a valid {}. Choose one of: {}.", *value, key,
                        joined_choices(key)));
      }
      settings[key] = *value;
    }
    // A count that image_count_arg cannot read is left out as if it had not been given. A readable
    // one is stored clamped: 25 is saved as 10, and 0 as 1.
    if (const std::optional<uint64_t> count = image_count_arg(input)) {
      settings["count"] = uint64_t{clamp_image_count(*count)};
    }
    std::string summary;
    for (const document_tools::ImageDefaultSetting& setting :
         document_tools::kImageDefaultSettings) {
      // Built from `settings`, not from the input, so the summary describes what is stored,
      // including a clamped count.
      if (std::optional<std::string> part = document_tools::image_default_part(settings, setting)) {
        if (!summary.empty()) summary += ", ";
        summary += *part;
      }
    }
    if (summary.empty()) summary = "the provider's defaults";
    const std::string text = json::to_string(settings);
    try {
      context.save_artifact(chat::NewArtifact{std::string(kSettingsType),
                                              "application/json",
                                              chat::Bytes(text.begin(), text.end()),
                                              {{"summary", summary}}},
                            stop);
    } catch (const std::exception&) {
      // The reply says that nothing changed so that the model does not tell the person the new
      // defaults apply.
      return chat::ToolOutput::plain(
          "The image defaults could not be saved, so nothing changed; try again.");
    }
    return chat::ToolOutput::plain(fmt::format(
        "Saved this chat's image defaults: {}. generate_image uses them from now on.", summary));
  }

 private:
  // Kept as a member because requirements() returns a reference, which must stay valid after that
  // call.
  chat::ToolRequirement requirement_ = skills({"image-studio"});
};

// ---- generate_image ----------------------------------------------------------------------------

struct EditSource {
  // A whole data URL, media type and base64 text together, ready to be the request's source image.
  std::string data_url;
  // The staged file's id or the artifact's id, depending on where the picture came from; it is
  // recorded with each result as editedFromId.
  std::string id;
  // The file name of an attachment, or the note of an earlier image; when absent, editedFrom is
  // left out of the result.
  std::optional<std::string> name;
};

// An explicit title wins and is used at its full length. Otherwise a prompt of up to 60 characters
// is the title, and a longer one is cut at a word boundary and ends in an ellipsis.
std::string image_title(const Value& input, const std::string& prompt) {
  if (std::optional<std::string> title = text_arg(input, "title")) return *title;
  if (json::char_count(prompt) <= kTitleChars) return prompt;
  std::string_view head = json::first_chars(prompt, kTitleChars);
  // Cuts at the last space among the first 60 characters, so a half word never ends the title. The
  // last word goes even if it happened to end exactly at character 60. A prompt with no space
  // there keeps all 60 characters.
  if (const size_t space = head.rfind(' '); space != std::string_view::npos) {
    head = head.substr(0, space);
  }
  // `end` is the byte offset just past the last character that is not white space, so cutting
  // there drops trailing blanks without splitting a multi-byte character. For "a b  " it stops at
  // 3.
  size_t end = 0;
  size_t pos = 0;
  while (pos < head.size()) {
    if (!json::is_unicode_white_space(json::next_code_point(head, pos))) end = pos;
  }
  return std::string(head.substr(0, end)) + "\u2026";
}

// The picture to edit, or the answer that ends the call.
std::variant<EditSource, std::string> edit_source(std::string_view edit,
                                                  const chat::ChatContext& context,
                                                  std::stop_token stop) {
  if (edit == "attachment") {
    std::vector<notebooks::StagedFileEntry> files;
    try {
      files = context.service<notebooks::DocumentHost>().host_list_staged_files(context.notebook_id,
                                                                                stop);
    } catch (const std::exception& e) {
      return "Could not read this chat's attachments: " + chain_text(e);
    }
    // Searches from the back, so of several images the last one listed is taken, and files of
    // other types attached after it are passed over.
    const auto image = std::find_if(files.rbegin(), files.rend(), [](const auto& file) {
      return file.mime_type.starts_with("image/");
    });
    if (image == files.rend()) {
      return std::string(
          "There is no image attached to this chat to edit: ask the person to attach one, or "
          "generate a new image instead.");
    }
    std::optional<notebooks::StagedFileData> data;
    try {
      data = context.service<notebooks::DocumentHost>().host_read_staged_file(context.notebook_id,
                                                                              image->id, stop);
    } catch (const std::exception& e) {
      return "Could not read the attached image: " + chain_text(e);
    }
    // The listing and the read are separate calls, so a listed file can still yield no data.
    if (!data) return std::string("The attached image could not be read.");
    // The limit is applied before the data URL is built. The message counts a megabyte as
    // 1,000,000 bytes, so 12,345,678 bytes reads as 12.3 MB.
    if (data->size > kEditSourceBytes) {
      return fmt::format(
          "\"{}\" is too large to edit ({:.1f} MB). Ask the user for a smaller "
          "version.",
          image->file_name, static_cast<double>(data->size) / 1'000'000);
    }
    // The host's data is placed after "base64," as it stands, so it must already be encoded;
    // encoding it again would corrupt the picture. The last_image branch has raw bytes and encodes
    // them itself.
    return EditSource{fmt::format("data:{};base64,{}", data->mime_type, data->data), image->id,
                      image->file_name};
  }
  if (edit == "last_image") {
    std::vector<chat::ArtifactEntry> artifacts;
    try {
      artifacts = context.find_artifacts(stop);
    } catch (const std::exception& e) {
      return "Could not read this chat's images: " + chain_text(e);
    }
    // Points into `artifacts`, so that vector must stay alive and unchanged until the id and the
    // note have been read.
    const chat::ArtifactEntry* newest = nullptr;
    for (const chat::ArtifactEntry& artifact : artifacts) {
      if (artifact.artifact_type != "image") continue;
      // The comparison includes equality, so among images with the same creation time the later
      // one in the list wins: times 5, 9, 9 select the third. This matters for variations of one
      // request, which are saved in quick succession.
      if (newest == nullptr || artifact.created_at >= newest->created_at) newest = &artifact;
    }
    if (newest == nullptr) {
      return std::string("There is no earlier image in this chat to refine: generate one first.");
    }
    std::optional<chat::ArtifactContent> content;
    try {
      content = context.get_artifact(newest->id, stop);
    } catch (const std::exception& e) {
      return "Could not read the last image: " + chain_text(e);
    }
    if (!content) return std::string("The last image could not be read.");
    // Measures the raw bytes; the base64 text sent on is about a third longer, as 3 bytes become 4
    // characters.
    if (content->content.size() > kEditSourceBytes) {
      return std::string("The last image is too large to refine.");
    }
    return EditSource{fmt::format("data:{};base64,{}", content->mime_type,
                                  crypto::base64_encode(content->content)),
                      newest->id, content->note};
  }
  // Reached for any other non-blank value. The call ends with this answer rather than going on
  // without a source, which would make a new picture where an edit was asked for.
  return fmt::format(
      "Unknown edit '{}': use \"attachment\" to edit the attached image or \"last_image\" to "
      "refine the last image made here, or leave edit out.",
      edit);
}

// `returned` is how many images came back and `saved` how many of them were stored. With 3
// returned and 2 saved, the answer reports 2 images and adds "1 of 3 could not be saved."
std::string answer_text(bool edited, size_t saved, size_t returned, const std::string& title,
                        const std::vector<std::string>& notes,
                        const std::optional<std::string>& first_failure) {
  // Also covers a request that returned no images, in which case there is no failure to quote. The
  // failure text appears only here; after a partial save just the numbers are given.
  if (saved == 0) {
    return "The image could not be saved" +
           (first_failure ? " (" + *first_failure + ")" : std::string()) +
           "; nothing was stored in this chat. Try again.";
  }
  std::string out = fmt::format(
      "{} and saved {} image{} titled \"{}\"; {} shown in the chat as "
      "a card the person can download.",
      edited ? "Edited" : "Generated", saved, saved == 1 ? "" : "s", title,
      saved == 1 ? "it is" : "they are");
  if (saved < returned) {
    out += fmt::format(" {} of {} could not be saved.", returned - saved, returned);
  }
  if (!notes.empty()) {
    out += " This chat's saved image defaults took the place of what you asked for: ";
    // Two notes read as "aspect_ratio 16:9 (you asked for 1:1) and count 2 (you asked for 4)".
    for (size_t i = 0; i < notes.size(); ++i) out += (i > 0 ? " and " : "") + notes[i];
    out += ".";
  }
  return out + " Describe what you made in a sentence; the image itself is already shown.";
}

class GenerateImage final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }
  std::vector<std::string> forms() const override {
    return {form_text(
        "generate-image", "Generate image", "image", "generate_image",
        fmt::format("{},{},{},{}",
                    R"({"key":"prompt","label":"Describe the image","type":"text","required":true,)"
                    R"("hint":"e.g. a quiet main-street bank at sunrise, wide shot"})",
                    kShapeField, kDetailField, kCountField))};
  }
  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{
        "image", "indigo", "Generate an image",
        "Describe a picture and get it back as a card you can download.",
        "Generate a wide banner image of a quiet main-street bank at sunrise"};
  }

  chat::ToolDefinition definition() const override {
    chat::ToolDefinition definition = tool_definition(
        "generate_image",
        "Make one or more pictures from a description, or edit a picture of this chat, and show "
        "them as cards the person can download. The chat's saved image defaults, when it has "
        "any, decide the shape, detail, quality and number of images.",
        R"({"type":"object","required":["prompt"],"properties":{)"
        R"("prompt":{"type":"string","description":"What the image should show."},)" +
            option_properties() +
            R"(,"title":{"type":"string","description":"The card's title; the start of the )"
            R"(prompt when omitted."},)"
            R"("edit":{"type":"string","enum":["attachment","last_image"],"description":"Edit )"
            R"(a picture instead of making a new one: attachment edits the newest image the )"
            R"(person attached to this chat, last_image refines the newest image made here. The )"
            R"(prompt then says what to change, not the whole picture. Leave it out to make a )"
            R"(new picture; use it only when the person asks to change an existing one, and )"
            R"(never for a picture the person has not attached or that was not made here."}}})");
    // A reference into the definition, so the enums and descriptions added below end up in the
    // returned schema.
    Value& properties = definition.input_schema["properties"];
    add_option_enums(properties);
    properties["aspect_ratio"]["description"] = "The picture's shape.";
    properties["resolution"]["description"] = "The picture's detail.";
    properties["quality"]["description"] = "The picture's quality.";
    properties["count"]["description"] = "How many variations to make.";
    return definition;
  }

  chat::ToolOutput call(Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // A missing prompt, one that is not a string and one of only white space all end up empty and
    // get the same error, before any stored data is read or a request is made.
    const Value* prompt_value = input.find("prompt");
    const std::string prompt(json::trim_unicode(
        prompt_value && prompt_value->as_string() ? prompt_value->as_string()->view() : ""));
    if (prompt.empty()) {
      return chat::ToolOutput::plain(
          "Error: `prompt` is required \u2014 describe what the image should show.");
    }
    const std::string title = image_title(input, prompt);
    Value saved;
    if (const std::optional<std::string> text = context.latest_artifact_text(kSettingsType, stop)) {
      try {
        // If the text does not parse, `saved` keeps its initial value and the call goes on as if
        // the chat had no defaults; damaged settings do not block image generation.
        saved = json::parse(*text);
      } catch (const std::exception&) {
      }
    }
    std::vector<std::string> notes;
    // Notes are made only where saved values take precedence. In a direct run the person's own
    // values win, so there is nothing to explain.
    if (!context.direct_run) {
      for (std::string_view key : {"aspect_ratio", "resolution", "quality", "count"}) {
        if (std::optional<std::string> note = image_override_note(key, input, saved))
          notes.push_back(std::move(*note));
      }
    }
    // Follows the same precedence as resolve_image_option, written out here because the count is a
    // number: the first step takes the preferred side, the second falls back to the other.
    std::optional<uint64_t> count =
        context.direct_run ? image_count_arg(input) : saved_count(saved);
    if (!count) count = context.direct_run ? saved_count(saved) : image_count_arg(input);

    std::optional<EditSource> source;
    // The source is settled before the request, so a missing or oversized picture ends the call
    // without generating anything.
    if (const std::optional<std::string> edit = text_arg(input, "edit")) {
      auto found = edit_source(*edit, context, stop);
      if (auto* answer = std::get_if<std::string>(&found))
        return chat::ToolOutput::plain(std::move(*answer));
      source = std::move(std::get<EditSource>(found));
    }

    inference::ImageGenerationRequest request;
    request.model = std::string(kImageModel);
    request.prompt = prompt;
    request.aspect_ratio = resolve_image_option(context.direct_run, input, saved, "aspect_ratio");
    request.resolution = resolve_image_option(context.direct_run, input, saved, "resolution");
    request.quality = resolve_image_option(context.direct_run, input, saved, "quality");
    // Copied rather than moved out of `source`, whose id and name are still needed when the
    // results are saved.
    if (source) request.source_image = source->data_url;
    request.log_label = "chat/generate-image";
    request.provider = inference::InferenceProviderId::Xai;
    // Without a count from either side one image is made. The clamp is needed even for a saved
    // count, since what was read back is not limited to 1 to 10.
    request.count = count ? clamp_image_count(*count) : 1;
    inference::GeneratedImages images;
    try {
      images = context.request_image(std::move(request), stop);
    } catch (const std::exception& e) {
      return chat::ToolOutput::plain("Could not generate the image: " + std::string(e.what()));
    }

    size_t stored = 0;
    std::optional<std::string> first_failure;
    // Later messages and variation labels use the number of images that came back, which need not
    // equal the number requested.
    const size_t returned = images.images.size();
    for (size_t i = 0; i < returned; ++i) {
      inference::GeneratedImage& image = images.images[i];
      // Built afresh for each image because the save below takes the references by move.
      chat::ArtifactRefs refs = {
          {"title", title}, {"prompt", prompt}, {"model", std::string(kImageModel)}};
      if (source) {
        refs.emplace_back("editedFromId", source->id);
        if (source->name) refs.emplace_back("editedFrom", *source->name);
      }
      // Numbered by position among the returned images, not among the saved ones: if the second of
      // three fails to save, the cards read "1 of 3" and "3 of 3". A single image gets no label.
      if (returned > 1) refs.emplace_back("variation", fmt::format("{} of {}", i + 1, returned));
      // Each save has its own try block, so one failure does not lose the images after it. Only
      // the first failure is kept, for the answer given when none is stored.
      try {
        context.save_artifact_parts("image", image.media_type,
                                    chat::Bytes(image.bytes.begin(), image.bytes.end()),
                                    std::move(refs), stop);
        ++stored;
      } catch (const std::exception& e) {
        if (!first_failure) first_failure = chain_text(e);
      }
    }
    return chat::ToolOutput::plain(
        answer_text(source.has_value(), stored, returned, title, notes, first_failure));
  }

 private:
  chat::ToolRequirement requirement_ =
      chat::CredentialsRequirement{{{chat::CredentialKey{"xai_api_key", std::nullopt}}}};
};

}  // namespace

// Reads a count leniently, since a form or a model may send it as text: 3, 3.0, "3" and " +3 " all
// give 3, while -2, 2.5 and "3 images" give none. It sets no upper limit of 10; that is
// clamp_image_count's part.
std::optional<uint64_t> image_count_arg(const Value& input) {
  const Value* count = input.find("count");
  if (!count) return std::nullopt;
  if (const std::optional<uint64_t> whole = count->as_u64()) return whole;
  if (count->is_number()) {
    if (count->as_i64()) return std::nullopt;  // a negative integer
    const std::optional<double> number = count->as_f64();
    // The bound is 2 to the power of 64, the first value too large for uint64_t; converting such a
    // double would be undefined behaviour. The floor comparison turns away fractions.
    if (!number || !std::isfinite(*number) || *number < 0 || *number >= 18446744073709551616.0 ||
        std::floor(*number) != *number) {
      return std::nullopt;
    }
    return static_cast<uint64_t>(*number);
  }
  const json::String* text = count->as_string();
  if (!text) return std::nullopt;
  std::string_view digits = json::trim_unicode(*text);
  // std::from_chars does not accept a plus sign, so one is removed by hand; the next check refuses
  // a second sign, as in "++3" or "+-3".
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be digits, so "3x" is refused. A number too large for uint64_t is no count
  // at all, rather than being cut down to 10.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

uint8_t clamp_image_count(uint64_t count) noexcept {
  if (count == 0) return 1;
  // The minimum is taken at full width before narrowing to uint8_t; narrowing first would turn 256
  // into 0.
  return static_cast<uint8_t>(std::min<uint64_t>(count, 10));
}

// Mirrors the precedence of a call that is not a direct run: a note appears only if both sides
// have a value and they differ. A saved value outside the choices gives no note, because
// resolve_image_option passes it over too.
std::optional<std::string> image_override_note(std::string_view key, const Value& arguments,
                                               const Value& saved) {
  if (key == "count") {
    const std::optional<uint64_t> asked = image_count_arg(arguments);
    const std::optional<uint64_t> stored = saved_count(saved);
    // Compares the numbers before clamping, so 10 saved and 25 asked yields "count 10 (you asked
    // for 25)".
    if (!asked || !stored || *asked == *stored) return std::nullopt;
    return fmt::format("count {} (you asked for {})", *stored, *asked);
  }
  const std::optional<std::string> asked = text_arg(arguments, key);
  const std::optional<std::string> stored = saved_option(saved, key);
  if (!asked || !stored || *asked == *stored) return std::nullopt;
  return fmt::format("{} {} (you asked for {})", key, *stored, *asked);
}

chat::ToolHandle make_set_image_defaults(chat::ToolVariant) {
  return std::make_shared<SetImageDefaults>();
}
chat::ToolHandle make_generate_image(chat::ToolVariant) {
  return std::make_shared<GenerateImage>();
}

}  // namespace norva::recipe_tools
