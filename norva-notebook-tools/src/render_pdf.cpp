/*
 * Turns Typst markup, JSON data and chat photos into a PDF attached to the chat. A call cleans the
 * markup, then takes the photos one by one: check the name, read the staged file, add to the size
 * estimate, convert to JPEG. The collected files go to the renderer together with the markup and
 * data, and the result is saved as an artifact. Bad input stops at the step that finds it and
 * comes back as a reply, so nothing is rendered unless every photo was prepared. Image conversion
 * and rendering run on the blocking pool while the call waits for their results.
 */
#include "norva-notebook-tools/src/render_pdf.hpp"

#include <fmt/format.h>

#include <cfenv>
#include <cmath>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-tools/src/notebook_tool.hpp"
#include "norva-notebook-tools/src/pdf_image.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-reports/src/typst/typst_pdf.hpp"

namespace norva::notebook_tools {

namespace {

constexpr std::string_view kNoMarkup = "Error: `typst` must contain complete Typst markup.";
// Starts with a space because it is appended straight after the final sentence of the success
// answer.
constexpr std::string_view kNotSaved =
    " It could not be saved to the chat, so it is not attached; render it again.";

// The limit of 60 photos is written out in this text, while the call enforces kMaxPdfImages;
// change both together.
constexpr std::string_view kDescription =
    "Typeset a printable document from Typst markup and attach it to the chat as a PDF. Write "
    "complete Typst (0.10) markup: headings, paragraphs, lists, tables, boxes and colours; "
    "packages are not available. Optional `data` is available to the markup as sys.inputs "
    "(for example #sys.inputs.at(\"name\")). To place photos the user attached to this chat, map "
    "a plain file name ending in .jpg to each attachment's fileId in `images` and use that name "
    "in the markup: #image(\"photo-1.jpg\", width: 100%). Each photo is converted to a JPEG of at "
    "most 1600 pixels a side; at most 60 photos fit in one PDF. HEIC photos cannot be used. If "
    "rendering fails, the answer carries Typst's error: fix the markup and call again.";
constexpr std::string_view kSchema = R"({"type":"object","required":["typst"],"properties":{
  "typst":{"type":"string","description":"Complete Typst markup of the document (no code fences needed; packages are not available)."},
  "data":{"type":"object","additionalProperties":true,"description":"JSON data for the markup, read as sys.inputs."},
  "images":{"type":"object","additionalProperties":{"type":"string"},"description":"Photos attached to this chat: a plain .jpg file name (as the markup uses it) mapped to the attachment's fileId."},
  "title":{"type":"string","description":"The document's title, as the chat shows it."}}})";

// Keeps no state of its own between calls: the markup, photos and PDF bytes are locals of call.
class RenderPdf final : public FactTool {
 public:
  RenderPdf()
      : FactTool({"render_pdf", kDescription, kSchema, chat::NoRequirement{},
                  chat::ToolShowcase{
                      "file-text", "bronze", "Create a PDF",
                      "Turn a summary, a table or a letter into a printable PDF.",
                      "Create a one-page PDF that shows off Typst formatting: a title, a short "
                      "intro paragraph, a small table with a colored header row, and a "
                      "highlighted callout box."}}) {}

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const json::Value* typst = input.find("typst");
    // A missing or non-string typst is treated as empty markup and so gets the same answer as a
    // blank one.
    const std::string markup = clean_typst_markup(
        typst != nullptr && typst->is_string() ? typst->as_string()->view() : "");
    if (markup.empty()) return reply(std::string(kNoMarkup));
    const json::Value* data_member = input.find("data");
    // Without data the renderer still receives a value, an empty object.
    const json::Value data = data_member != nullptr ? *data_member : json::Value::object();
    const std::string title = trimmed_string(input, "title").value_or("Document");

    const json::Value* images = input.find("images");
    std::vector<reports::TypstFile> files;
    // An explicit null counts as no photos; any other value that is not an object is refused
    // below.
    if (images != nullptr && !images->is_null()) {
      const json::Value::Object* named = images->as_object();
      if (named == nullptr)
        return reply("Error: `images` must map a file name to an attachment's fileId.");
      // Counted before any attachment is read, so an oversized request costs no host calls.
      // Exactly kMaxPdfImages photos are accepted.
      if (named->size() > kMaxPdfImages) {
        return reply(fmt::format(
            "Error: at most {} images fit in one PDF; split them across several.", kMaxPdfImages));
      }
      // Running total over all photos of this call, not a limit for a single one.
      uint64_t estimated = 0;
      // The object's members are in byte order of their names.
      for (const json::Member& member : *named) {
        const std::string_view name = member.first.view();
        if (!is_plain_jpeg_name(name)) {
          return reply(fmt::format(
              "Error: image name {} must be a plain .jpg file name like \"photo-1.jpg\".",
              json::debug_quoted(name)));
        }
        if (!member.second.is_string())
          return reply(
              fmt::format("Error: images[{}] must be a fileId string.", json::debug_quoted(name)));
        const std::string file_id = member.second.as_string()->str();
        std::optional<notebooks::StagedFileData> staged;
        try {
          // The read is tied to this chat's session id. An exception and an empty result are told
          // apart: the first means the read failed, the second that the chat has no such file.
          staged = context.service<notebooks::DocumentHost>().host_read_staged_file(
              context.session_id(), file_id, stop);
        } catch (const std::exception& e) {
          return reply(
              fmt::format("Error: attachment {} could not be read: {}", file_id, chain_text(e)));
        }
        if (!staged)
          return reply(fmt::format("Error: no file {} is attached in this chat.", file_id));
        // Base64 spends 4 characters on 3 bytes, so 1,000,000 characters count as 750,000 bytes;
        // padding can make this a little too high. Estimating from the length lets the call refuse
        // before it decodes the photo that goes over. The limit of 209,715,200 bytes is shown as
        // 200 MB, and a total exactly equal to it passes.
        estimated += staged->data.size() / 4 * 3;
        if (estimated > kMaxPdfImageBytes) {
          return reply(fmt::format(
              "Error: these images total over {} MB, more than one PDF takes; split them across "
              "several.",
              kMaxPdfImageBytes / (1024 * 1024)));
        }
        // Does not refuse the photo by itself. It only picks the clearer advice if the conversion
        // below fails.
        const bool heic = chat::is_heic_upload(staged->mime_type, staged->file_name);
        std::variant<std::vector<uint8_t>, std::string> prepared;
        try {
          // The lambda borrows staged, which stays alive because the call waits for the result
          // here. Expected failures, an unusable image or bad Base64, are turned into a string
          // inside the task, so BlockingTaskError is left for a task that ended in some other way.
          prepared = dispatch::run_blocking(
              [&staged]() -> std::variant<std::vector<uint8_t>, std::string> {
                try {
                  return prepare_pdf_image(crypto::base64_decode(staged->data));
                } catch (const PdfImageError& e) {
                  return std::string(e.what());
                } catch (const crypto::Base64Error& e) {
                  return std::string(e.what());
                }
              });
        } catch (const dispatch::BlockingTaskError& e) {
          return reply(fmt::format("Error: image {} could not be processed: {}",
                                   json::debug_quoted(name), e.what()));
        }
        // The string alternative of the variant means failure and carries the reason; the byte
        // vector is the prepared JPEG.
        if (auto* failure = std::get_if<std::string>(&prepared)) {
          if (heic) {
            return reply(fmt::format(
                "\"{}\" is a HEIC photo, which cannot be placed in a PDF. Ask the user to attach "
                "it as JPEG (on iPhone: Settings > Camera > Formats > Most Compatible).",
                staged->file_name));
          }
          return reply(fmt::format(
              "Image {} could not be used ({}). Ask the user to attach it as JPEG or PNG.",
              json::debug_quoted(name), *failure));
        }
        // Stored under the name from the call, since the markup refers to the photo by that name.
        files.push_back({std::string(name), std::move(std::get<std::vector<uint8_t>>(prepared))});
      }
    }

    // Markup errors come back as a string, as with the photos. BlockingTaskError is not caught
    // here, so an abnormal end of the rendering leaves the call as an exception.
    std::variant<std::vector<uint8_t>, std::string> rendered =
        dispatch::run_blocking([&]() -> std::variant<std::vector<uint8_t>, std::string> {
          try {
            return reports::render_typst_pdf(markup, data, files);
          } catch (const reports::TypstError& e) {
            return std::string(e.what());
          }
        });
    // Typst's own message is passed on whole, because the model needs it to correct the markup.
    if (auto* failure = std::get_if<std::string>(&rendered))
      return reply("Typst render failed — fix the markup and retry:\n" + *failure);
    const std::vector<uint8_t>& pdf = std::get<std::vector<uint8_t>>(rendered);
    // Stays empty when the save succeeds. Being a view, it may only point at text that outlives
    // the call's locals, such as the constant used below.
    std::string_view note;
    try {
      // Only HostError is softened into a note; the answer then still reports the rendering and
      // its size. Any other exception leaves the call.
      context.save_artifact_parts("report", "application/pdf", chat::Bytes(pdf.begin(), pdf.end()),
                                  {{"label", title}, {"name", title}, {"title", title}}, stop);
    } catch (const chat::HostError&) {
      note = kNotSaved;
    }
    return reply(fmt::format(
        "Rendered \"{}\" as a PDF ({} KB). It is attached to the chat to view or download.{}",
        title, kilobytes_text(pdf.size()), note));
  }
};

}  // namespace

std::string clean_typst_markup(std::string_view markup) {
  return strip_code_fence(markup, {"typst", "typ"});
}

// Separators and a leading dot are refused so that the name stays a single plain file name. The
// text after the last dot decides: "photo.1.JPG" passes, "photo.jpg.png" and "photo." do not, and
// "photo" passes because it has no dot.
bool is_plain_jpeg_name(std::string_view name) noexcept {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.starts_with('.'))
    return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return true;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension == "jpg" || extension == "jpeg";
}

// For example, 2560 bytes are 2.5 and give "2", 3584 bytes are 3.5 and give "4", and 500 bytes
// give "0".
std::string kilobytes_text(uint64_t bytes) {
  // Ties to even: the default rounding mode of the floating-point environment.
  const double kilobytes = std::nearbyint(static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.0f}", kilobytes);
}

chat::ToolHandle make_render_pdf(chat::ToolVariant) { return std::make_shared<RenderPdf>(); }

}  // namespace norva::notebook_tools
