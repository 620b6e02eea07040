/*
 * Turns a request to comment on a Sync1 loan application into a preview that is stored for the
 * chat, and hands a later confirm to the posting step. A call without confirm first drops the
 * chat's pending preview, then fills a Staging from the arguments or from a draft artifact. It
 * checks the attachment, author, pinned set, login, length and application in that order, and only
 * then stashes the result as JSON. A refusal along the way returns plain text and leaves nothing
 * staged. The confirm passes on none of its arguments, so what can be posted is what the stash
 * holds. The free functions below the tool class parse application numbers, clean file names and
 * word the failures.
 */
#include "norva-los-tools/src/sync1_send_comment.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/preview_reply.hpp"
#include "norva-connectors/src/credentials.hpp"
#include "norva-connectors/src/loan_system/sync1/changes.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_common.hpp"
#include "norva-notebook-tools/src/selected_source.hpp"
#include "norva-recipe-check/src/run_host.hpp"

namespace norva::los_tools {

namespace {

struct Texts {
  static constexpr std::string_view kDescription =
      "Post a comment on a Sync1 loan application, optionally uploading a file from this chat's "
      "notebook to the application first. Two steps: call it with the comment (or a "
      "draft_artifact) to get a preview, show the preview to the user and wait for their "
      "answer; only after they say yes in the chat, call it again with confirm true and nothing "
      "else. The confirm posts exactly what was previewed.";
  static constexpr std::string_view kCommentBefore =
      "The comment text, posted as written with a line naming who posted it added below; at "
      "most ";
  static constexpr std::string_view kCommentAfter = " characters with that line.";
  static constexpr std::string_view kCancelledNote =
      "(This chat's earlier Sync1 comment preview was cancelled: it was not posted to Sync1.)";
  static constexpr std::string_view kNotPostedLine =
      "Nothing at all is sent to Sync1 until the user answers this preview in the chat with a "
      "yes.";
  static constexpr std::string_view kAuthorBefore = "Signed as from ";
  static constexpr std::string_view kAuthorAfter =
      ": a line naming them and the Sync1 login is added below the comment when it is posted, "
      "so Sync1 shows who has sent it.";
  static constexpr std::string_view kCredentials =
      "Error: Sync1 comments can't be posted \u2014 the Sync1 login (sync1_username and "
      "sync1_password) is not configured in Connected systems. Ask an admin to enter it.";
  // A format string, filled through fmt::runtime: the first placeholder takes the attachment's
  // file name, the second the application number. Keep both, in that order, when rewording.
  static constexpr std::string_view kNotOnApplication =
      "Refused: the draft's report {} is not among the files of Sync1 application #{}, so a "
      "comment pointing at it would point at nothing. Attach it (call again without "
      "skip_attachment), or run the review again.";
};

// 30 × 1024 × 1024 bytes. The check refuses only sizes above it, so a file of exactly 31,457,280
// bytes passes.
constexpr size_t kAttachmentLimit = 31'457'280;
// Counted in UTF-16 units over the signed text, not in bytes and not over the bare comment. The
// tool's schema description is built from this constant too, so the limit told to the caller and
// the one enforced stay the same.
constexpr size_t kCommentUnits = 4000;

std::string chain_of(const std::exception& error) { return chain_text(error); }

// Returns null both for a missing key and for a value that is no object, so callers can probe any
// JSON without testing its shape first.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

// A value of another type and a blank text both count as absent. A text that is returned is
// therefore never empty.
std::optional<std::string> arg_string(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  const json::String* text = value != nullptr ? value->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(text->view());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Numbers keep their JSON spelling, so a vehicle year stored as 2021 or as "2021" gives the same
// text.
std::optional<std::string> json_text_or_number(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  if (value != nullptr && value->is_number()) return value->number_text();
  return arg_string(object, key);
}

// Accepts a bare id or an object that holds one. The keys are tried in the order listed and the
// first with a non-blank text wins; an object whose "id" is blank still falls through to
// "artifactId".
std::optional<std::string> artifact_ref_value(const json::Value& value) {
  if (value.is_string()) {
    const std::string_view trimmed = json::trim_unicode(value.as_string()->view());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  for (std::string_view key : {"id", "artifactId", "artifact_id"}) {
    if (std::optional<std::string> id = arg_string(value, key)) return id;
  }
  return std::nullopt;
}

// Given: not null, not a blank text, not the number 0.
bool given(const json::Value& arguments, std::string_view key) {
  const json::Value* value = member(arguments, key);
  if (value == nullptr || value->is_null()) return false;
  if (const json::String* text = value->as_string()) {
    return !json::trim_unicode(text->view()).empty();
  }
  // A number that has no double form falls back to 1 and so counts as given; only a real zero is
  // treated as a filler.
  if (value->is_number()) return value->as_f64().value_or(1) != 0;
  return true;
}

// Missing, non-text and blank comments all come back as an empty string, so the preview needs a
// single emptiness check for both the draft and the direct arguments.
std::string trimmed_comment(const json::Value& object) {
  const json::Value* value = member(object, "comment");
  const json::String* text = value != nullptr ? value->as_string() : nullptr;
  return text != nullptr ? std::string(json::trim_unicode(text->view())) : std::string();
}

// Changes only the bytes A to Z, independent of the locale, so multi-byte UTF-8 characters in a
// file name pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Adds the extension that belongs to the MIME type unless the name already ends with it in any
// letter case: "report" as application/pdf becomes "report.pdf", while "REPORT.PDF" stays as it
// is. A type outside the table leaves the name alone.
std::string with_extension(std::string name, std::string_view mime_type) {
  const std::pair<std::string_view, std::string_view> kExtensions[] = {{"application/pdf", "pdf"},
                                                                       {"image/jpeg", "jpg"},
                                                                       {"image/tiff", "tif"},
                                                                       {"image/png", "png"}};
  for (const auto& [type, extension] : kExtensions) {
    if (mime_type != type) continue;
    if (!ascii_lower(name).ends_with("." + std::string(extension))) {
      name += "." + std::string(extension);
    }
  }
  return name;
}

// "A B" of the present parts; none when no part is.
std::optional<std::string> joined_parts(const json::Value& object,
                                        std::initializer_list<std::string_view> keys) {
  // Absent parts leave no double space: a year of 2021 with no make and the model "Civic" gives
  // "2021 Civic".
  std::string out;
  for (std::string_view key : keys) {
    if (std::optional<std::string> part = json_text_or_number(object, key)) {
      if (!out.empty()) out += ' ';
      out += *part;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The pointer refers into the given object, so that object must outlive it and stay unmodified
// while it is in use.
const json::Value* first_element(const json::Value& object, std::string_view key) {
  const json::Value* list = member(object, key);
  if (list == nullptr || !list->is_array() || list->as_array()->empty()) return nullptr;
  return &list->as_array()->front();
}

using Plain = chat::ToolOutput;
Plain plain(std::string text) { return chat::ToolOutput::plain(std::move(text)); }

// What the preview stages, read from the arguments or the draft.
struct Staging {
  // Where the draft and the attachment are read from; it is staged with the comment so that the
  // artifact id keeps its notebook.
  std::string notebook;
  int64_t application = 0;
  std::string comment;
  std::optional<std::string> artifact;
  std::optional<std::string> file_name;  // the explicit one
  std::optional<std::string> draft;
  // Any JSON value from the draft, stays null without one. It is staged and shown but takes no
  // part in a check.
  json::Value revision;
  bool skip_attachment = false;
};

// What the preview needs to know about the upload. The file's bytes are not kept: the stash gets
// only the artifact id and the file name.
struct Attachment {
  std::string artifact;
  std::string file_name;
  std::string stored_name;  // the notebook's name, or empty
  std::string type;
  size_t bytes = 0;
};

// Holds no state of its own; what links a preview to its confirm is the preview stashed for the
// chat under the key "sync1".
class Sync1SendComment final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return sync1_credential_sets(); }

  chat::ToolDefinition definition() const override {
    // The "comment" property is left without a description here because its text contains the
    // length limit, which is filled in below from kCommentUnits.
    json::Value schema = json::parse(
        R"({"type":"object","additionalProperties":false,"properties":{)"
        R"("application_id":{"type":"integer","description":"The Sync1 application number to )"
        R"(comment on."},)"
        R"("comment":{"type":"string"},)"
        R"("attach_artifact":{"type":"string","description":"The id of an artifact in this )"
        R"(chat's notebook to upload to the application before the comment."},)"
        R"("attach_file_name":{"type":"string","description":"The file name Sync1 shows for )"
        R"(that upload."},)"
        R"("draft_artifact":{"type":"string","description":"The id of a drafted comment )"
        R"(artifact; it names the application, the comment and the report to attach. Give it )"
        R"(alone."},)"
        R"("skip_attachment":{"type":"boolean","description":"With draft_artifact only: do not )"
        R"(upload the draft's report, which must already be on the application."},)"
        R"("confirm":{"type":"boolean","description":"True to post the comment of the last )"
        R"(preview, after the user said yes in the chat. Give nothing else."}}})");
    (*schema.find("properties"))["comment"]["description"] =
        json::Value(std::string(Texts::kCommentBefore) + std::to_string(kCommentUnits) +
                    std::string(Texts::kCommentAfter));
    return chat::ToolDefinition{"sync1_send_comment", std::string(Texts::kDescription),
                                std::move(schema)};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // Confirm takes precedence over whatever else was given: the other arguments are not passed
    // on, so they can't alter the previewed comment. A confirm of false is an ordinary preview
    // call.
    if (const json::Value* confirm = member(arguments, "confirm");
        confirm != nullptr && confirm->as_bool() == std::optional<bool>(true)) {
      return plain(post_sync1_comment(context, stop));
    }
    // Dropped before the new request is looked at, so even a request that is then refused leaves
    // no older preview behind for a later confirm to post by mistake.
    const bool dropped = chat::drop_pending_preview(context, "sync1");
    chat::ToolOutput out = preview_sync1_comment(arguments, context, dropped, stop);
    // Only a successful preview has blocks, and that one already carries the cancelled note, since
    // it is told through dropped_earlier. Refusals are plain text and get the note here; without
    // the test a good preview could show it twice.
    if (!out.has_blocks() && dropped) out.text += "\n" + std::string(Texts::kCancelledNote);
    return out;
  }
};

}  // namespace

// Reads a positive application number from a JSON number or a text. " #123 ", "##123" and "+123"
// all give 123; "12a", "# 12", "0" and "-5" give none. Both the application_id argument and the
// draft's sync1Application go through here, so they accept the same spellings.
std::optional<int64_t> comment_application_number(const json::Value& value) {
  if (value.is_number()) {
    const std::optional<int64_t> n = value.as_i64();
    if (n && *n > 0) return n;
    return std::nullopt;
  }
  const json::String* text = value.as_string();
  if (text == nullptr) return std::nullopt;
  std::string_view rest = json::trim_unicode(text->view());
  while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
  // The sign is taken off by hand because std::from_chars does not accept a leading plus. What
  // remains must be digits only, which also turns away a second sign as in "+-5".
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int64_t number = 0;
  // A run of digits too large for int64_t, such as 9223372036854775808, is reported through ec and
  // gives none instead of a wrapped number.
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  if (ec != std::errc() || end != rest.data() + rest.size() || negative || number <= 0) {
    return std::nullopt;
  }
  return number;
}

// Removes line breaks and double quotes and keeps every other byte, so UTF-8 names survive. The
// preview cleans the name before it compares, stages or shows it, which keeps those three uses
// identical.
std::string clean_attachment_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != '"') out += c;
  }
  return out;
}

// Sorts a failure text by its wording: true for one of the listed markers, otherwise decided by
// the first "HTTP " that is followed by three digits. "HTTP 404" gives true; "HTTP 502" gives
// false, and so does 408, the request timeout, although it is a 4xx. The markers are matched
// literally, so they must stay in step with the messages they quote.
bool explain_sync1_failure(std::string_view text) {
  for (std::string_view marker :
       {"Sync1 sign-in failed before the request was sent", "connect(add_comment):",
        "connect(attach_document):", "Sync1 credentials are not configured",
        "that application belongs to a different institution",
        "Sync1 attach_document \u2014 file too large (413"}) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  for (size_t at = text.find("HTTP "); at != std::string_view::npos;
       at = text.find("HTTP ", at + 1)) {
    // The match itself covers five characters, so this start never lies past the end and substr
    // can't throw. A text that stops early gives fewer than three characters, and the search goes
    // on to the next "HTTP ".
    const std::string_view digits = text.substr(at + 5, 3);
    if (digits.size() < 3 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    const int status = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
    return status >= 400 && status <= 499 && status != 408;
  }
  return false;
}

// Gives each refusal kind its answer text; host_error is used only when the conversation could not
// be read. The switch has no default, which lets a compiler warn about a newly added kind, and the
// return after it covers a value outside the enum.
std::string sync1_preview_refusal(const chat::PreviewRefusal& refusal) {
  switch (refusal.kind) {
    case chat::PreviewRefusal::Kind::DirectRun:
      return "Refused: Sync1 comments are previewed and confirmed in the conversation.";
    case chat::PreviewRefusal::Kind::NoPendingPreview:
      return "Refused: there is no unposted preview of this to confirm (it was already posted, a "
             "newer preview replaced it, it is over 30 minutes old, or the app restarted). "
             "Preview again, show it to the user, and confirm only after they say yes.";
    case chat::PreviewRefusal::Kind::NotAnswered:
      return "Refused: the user has not answered this preview yet. Show it to them and wait; "
             "confirm only after they say yes in a message they type in this chat.";
    case chat::PreviewRefusal::Kind::ConversationUnreadable:
      return "Error: the conversation could not be read: " + refusal.host_error;
  }
  return "Error: the conversation could not be read: " + refusal.host_error;
}

// Runs the numbered steps in order and returns at the first one that fails. The checks on
// arguments, notebook and login come before the calls to Sync1, and the stash comes last of those
// that can refuse, so a stored preview has passed them all. dropped_earlier changes only the
// wording of the preview, not what is staged.
chat::ToolOutput preview_sync1_comment(const json::Value& arguments,
                                       const chat::ChatContext& context, bool dropped_earlier,
                                       std::stop_token stop) {
  Staging s;
  // 1. The notebook: the selected source, else the chat's own.
  try {
    const std::optional<notebook_tools::SelectedNotebook> selected =
        notebook_tools::read_selected_source_notebook(context, stop);
    s.notebook = selected ? selected->id : context.notebook_id;
  } catch (const std::exception& e) {
    return plain("Error: the chat's notebook could not be read: " + chain_of(e));
  }

  // 2. The arguments, or the draft.
  s.skip_attachment = member(arguments, "skip_attachment") != nullptr &&
                      member(arguments, "skip_attachment")->as_bool() == std::optional<bool>(true);
  s.draft = arg_string(arguments, "draft_artifact");
  if (s.draft) {
    std::vector<std::string> extra;
    // Tests with given() instead of mere presence, because a caller may fill unused fields: a
    // draft_artifact sent with application_id 0 and an empty comment is still accepted, while
    // application_id 123 is named in the error.
    for (std::string_view key :
         {"application_id", "comment", "attach_artifact", "attach_file_name"}) {
      if (given(arguments, key)) extra.emplace_back(key);
    }
    if (!extra.empty()) {
      std::string names;
      for (const std::string& name : extra) names += (names.empty() ? "" : ", ") + name;
      return plain(fmt::format(
          "Error: with draft_artifact, the draft says what is posted; do not also give {}. Call "
          "again with draft_artifact alone, or without it.",
          names));
    }
    std::optional<std::string> text;
    try {
      text = context.read_artifact_text_in(s.notebook, *s.draft, stop);
    } catch (const std::exception& e) {
      return plain(fmt::format("Error: the draft {} could not be read: {}", *s.draft, chain_of(e)));
    }
    if (!text)
      return plain(fmt::format("Error: no artifact {} is in this chat's notebook.", *s.draft));
    // A text that does not parse leaves this value as it was constructed, so broken JSON and JSON
    // that is no object end in the same answer below.
    json::Value draft;
    try {
      draft = json::parse(*text);
    } catch (const std::exception&) {
    }
    if (!draft.is_object())
      return plain(fmt::format("Error: {} is not a drafted comment.", *s.draft));
    // Only the boolean true passes. A draft without the key is refused just like one that says
    // false.
    if (const json::Value* final = draft.find("final");
        final == nullptr || final->as_bool() != std::optional<bool>(true)) {
      return plain(fmt::format(
          "Refused: the draft {} does not say the review is final, so it is not posted. Finish "
          "the review first.",
          *s.draft));
    }
    const json::Value* number = draft.find("sync1Application");
    const std::optional<int64_t> application =
        number != nullptr ? comment_application_number(*number) : std::nullopt;
    if (!application) {
      return plain(fmt::format("Error: the draft {} names no Sync1 application number.", *s.draft));
    }
    s.application = *application;
    s.comment = trimmed_comment(draft);
    // No report, or a null one, means a comment without an attachment. A report that is present
    // but yields no id stops the call, since going on would post a comment without the file it was
    // drafted with.
    if (const json::Value* report = draft.find("report"); report != nullptr && !report->is_null()) {
      s.artifact = artifact_ref_value(*report);
      if (!s.artifact) {
        return plain(fmt::format(
            "Error: the draft {} names a report that is not an artifact id, so nothing is "
            "posted. Run the review again.",
            *s.draft));
      }
    }
    s.file_name = arg_string(draft, "reportName");
    if (const json::Value* revision = draft.find("revision")) s.revision = *revision;
  } else {
    if (s.skip_attachment) {
      return plain(
          "Error: skip_attachment goes with draft_artifact only; without a draft, leave out "
          "attach_artifact instead.");
    }
    // The schema asks for an integer, but a text such as "#123" is understood as well.
    const json::Value* number = member(arguments, "application_id");
    const std::optional<int64_t> application =
        number != nullptr ? comment_application_number(*number) : std::nullopt;
    if (!application) return plain("Error: give the Sync1 application_id, or a draft_artifact.");
    s.application = *application;
    s.comment = trimmed_comment(arguments);
    s.artifact = arg_string(arguments, "attach_artifact");
    s.file_name = arg_string(arguments, "attach_file_name");
  }

  // 3. A comment.
  if (s.comment.empty()) return plain("Error: the comment is empty; there is nothing to post.");

  // 4. The attachment.
  std::optional<Attachment> attachment;
  if (s.artifact) {
    Attachment a;
    a.artifact = *s.artifact;
    const std::string read_failure = "Error: the notebook could not be read for {}: {}";
    // Loaded here to prove that the file exists, is not empty and fits the limit, and for its MIME
    // type. The bytes are released at the end of this block.
    std::optional<chat::ArtifactContent> content;
    try {
      content = context.get_artifact_in(s.notebook, a.artifact, stop);
    } catch (const std::exception& e) {
      return plain(fmt::format(fmt::runtime(read_failure), a.artifact, chain_of(e)));
    }
    if (!content)
      return plain(fmt::format("Error: no file {} is in this chat's notebook.", a.artifact));
    if (content->content.empty())
      return plain(fmt::format("Error: the file {} is empty.", a.artifact));
    if (content->content.size() > kAttachmentLimit) {
      return plain(
          fmt::format("Error: the file {} is over Sync1's 30 MB upload limit.", a.artifact));
    }
    a.bytes = content->content.size();
    // Stays "unknown", with an empty stored name, when the notebook's listing has no entry for the
    // artifact. That is not an error, because the content itself was already read.
    a.type = "unknown";
    try {
      for (const chat::ArtifactEntry& entry : context.find_artifacts_in(s.notebook, stop)) {
        if (entry.id != a.artifact) continue;
        a.type = entry.artifact_type;
        a.stored_name = entry.name.value_or("");
        break;
      }
    } catch (const std::exception& e) {
      return plain(fmt::format(fmt::runtime(read_failure), a.artifact, chain_of(e)));
    }
    // The explicit name wins, then the notebook's, then "attachment". Cleaning comes before the
    // extension is added, so the ending is tested on the final characters: a PDF stored as Loan
    // "A" becomes Loan A.pdf.
    std::string name = s.file_name.value_or(a.stored_name.empty() ? "attachment" : a.stored_name);
    a.file_name = with_extension(clean_attachment_name(name), content->mime_type);
    attachment = std::move(a);
  }

  // 5. The author.
  std::optional<std::string> author;
  // The display name is preferred and the account name stands in if no author came from it.
  // Without a signed-in user the author stays empty, which is staged as null and shown as "no
  // signed-in user".
  if (std::optional<recipe_check::OsUser> user =
          context.service<recipe_check::WorkstationHost>().host_os_user(stop)) {
    if (user->display_name) author = connectors::one_line_text(*user->display_name);
    if (!author) author = connectors::one_line_text(user->account);
  }

  // 6. The pinned set (fails closed).
  const std::string number_text = std::to_string(s.application);
  try {
    // Called only for its exception; the result is not needed. An unreadable pinned set must end
    // the call here, before the membership check below is relied on.
    parse_pin_snapshot(context, stop);
  } catch (const std::exception& e) {
    return plain(
        "Error: this chat's pinned applications could not be read, so nothing can be posted "
        "until they can: " +
        chain_of(e));
  }
  // A text from this check ends the preview and is itself the answer; no text means that the
  // chat's pinned set does not stand in the way of this application.
  if (std::optional<std::string> note =
          pinned_set_note(context, "sync1", number_text, std::nullopt, stop)) {
    return plain(std::move(*note));
  }

  // 7. The Sync1 login.
  const std::optional<std::string> login = connectors::credential_or_env(
      context, "sync1_username", "SYNC1_USERNAME", platform::process_environment(), stop);
  // The password is only tested for presence in this function. Checking it now tells the user
  // about a missing login before they are asked to approve a comment.
  const std::optional<std::string> password = connectors::credential_or_env(
      context, "sync1_password", "SYNC1_PASSWORD", platform::process_environment(), stop);
  if (!login || !password) return plain(std::string(Texts::kCredentials));

  // 8. The length Sync1 will hold.
  const size_t own = connectors::utf16_len(s.comment);
  // Measures the actual signed text instead of estimating the added line, as its length depends on
  // the author and the login. A comment of 3,950 units with an 80-unit addition makes 4,030, so
  // the answer asks to shorten it by at least 30; a total of exactly 4,000 passes. A character
  // outside the Basic Multilingual Plane counts as two.
  const size_t signed_units =
      connectors::utf16_len(connectors::signed_sync1_comment(s.comment, author, *login));
  if (signed_units > kCommentUnits) {
    return plain(fmt::format(
        "Error: the comment is {} characters, and with the {}-character line naming who posted "
        "it, {}; Sync1 holds {}. Shorten it by at least {}.",
        own, signed_units - own, signed_units, kCommentUnits, signed_units - kCommentUnits));
  }

  // 9. The application.
  const connectors::ConnectorContext caller = connectors::chat_connector_caller(s.notebook);
  json::Value::Object id_args;
  id_args.emplace("application_id", json::Value(static_cast<long long>(s.application)));
  const json::Value id_value(std::move(id_args));
  // The outcome holds either a failure text or the JSON answer, so the text must be ruled out
  // before std::get takes the value. Reading the application also supplies the applicant and
  // vehicle by which the user can recognise a wrong number.
  Sync1Outcome read =
      call_sync1_as(context, caller, "get_application", id_value, "posting a comment", stop);
  if (std::string* text = std::get_if<std::string>(&read)) {
    return plain(fmt::format("Nothing was staged: application #{} could not be read. {}",
                             s.application, *text));
  }
  // A reference into `read`, as are the applicant and vehicle pointers taken from it below. The
  // masking changes the value in place and must come before those pointers are taken.
  json::Value& application = std::get<json::Value>(read);
  if (application.is_null()) {
    return plain(
        fmt::format("Nothing was staged: no application {} was found in Sync1.", s.application));
  }
  mask_tax_id(application);
  mask_account_number(application);
  const json::Value* applicant = first_element(application, "applicants");
  const std::string applicant_text =
      (applicant ? joined_parts(*applicant, {"firstName", "lastName"}) : std::nullopt)
          .value_or("No applicant on file");
  const json::Value* vehicle = first_element(application, "collaterals");
  const std::string vehicle_text =
      (vehicle ? joined_parts(*vehicle, {"year", "make", "model"}) : std::nullopt)
          .value_or("No vehicle on file");

  // 10. A report already on the application.
  std::optional<std::string> already_there;
  // Applies only when the draft names a report; with no attachment there is nothing to look for
  // and skip_attachment has no effect.
  if (s.skip_attachment && attachment) {
    Sync1Outcome files = call_sync1_as(context, caller, "get_application_files", id_value,
                                       "posting a comment", stop);
    if (std::string* text = std::get_if<std::string>(&files)) {
      return plain(fmt::format(
          "Nothing was staged: the files on application #{} could not be read to check that {} "
          "is already there. {}",
          s.application, attachment->file_name, *text));
    }
    // Stays false if the answer has no file list at the expected path, so an unexpected reply
    // refuses the comment instead of assuming that the report is there. The names must match
    // exactly, letter case included, after the cleaning and extension of step 4.
    bool found = false;
    if (const json::Value* list =
            value_at(std::get<json::Value>(files), "/applications/application/applicationFiles");
        list != nullptr && list->is_array()) {
      for (const json::Value& file : *list->as_array()) {
        if (text_at(file, "/fileName") == attachment->file_name) found = true;
      }
    }
    if (!found) {
      return plain(fmt::format(fmt::runtime(Texts::kNotOnApplication), attachment->file_name,
                               s.application));
    }
    // The name is kept for the preview's wording, and clearing the attachment makes the staged
    // JSON say null, so no upload is staged.
    already_there = attachment->file_name;
    attachment.reset();
  }

  // 11. The staged comment, in its key order.
  std::string staged;
  {
    // Absent values are written as null instead of being left out, so the staged object has the
    // same seven keys for each preview. The text is parsed back into a value for the stash.
    json::Writer w(staged);
    w.begin_object();
    w.key("notebook");
    w.string_value(s.notebook);
    w.key("application_id");
    w.i64_value(s.application);
    w.key("comment");
    w.string_value(s.comment);
    w.key("attachment");
    if (attachment) {
      w.begin_object();
      w.key("artifact");
      w.string_value(attachment->artifact);
      w.key("file_name");
      w.string_value(attachment->file_name);
      w.end_object();
    } else {
      w.null_value();
    }
    w.key("author");
    author ? w.string_value(*author) : w.null_value();
    w.key("draft_artifact");
    s.draft ? w.string_value(*s.draft) : w.null_value();
    w.key("revision");
    w.value(s.revision);
    w.end_object();
  }
  try {
    // Must succeed before the preview is built: text shown for a comment that was not stored would
    // invite a yes that no confirm could act on.
    const std::variant<bool, chat::PreviewRefusal> stashed = chat::stash_preview(
        context, "sync1", "add_comment", json::parse(staged), chat::StashMode::Replace, stop);
    if (const chat::PreviewRefusal* refusal = std::get_if<chat::PreviewRefusal>(&stashed)) {
      return plain(sync1_preview_refusal(*refusal));
    }
  } catch (const std::exception& e) {
    return plain("Error: the preview could not be saved, so nothing can be posted: " + chain_of(e));
  }

  // 12. The preview.
  std::string revision_text;
  if (!s.revision.is_null()) {
    // A text revision is shown without its JSON quotes, so "B" reads ", revision B"; other values
    // appear as their JSON text, so 3 reads ", revision 3".
    revision_text =
        ", revision " + (s.revision.is_string() ? std::string(s.revision.as_string()->view())
                                                : json::to_string(s.revision));
  }
  const std::string who = author.value_or("no signed-in user");
  std::vector<std::string> lines;
  lines.push_back(
      fmt::format("PREVIEW \u2014 comment on Sync1 application #{} ({}; {}). Not posted yet.",
                  s.application, applicant_text, vehicle_text));
  // The same facts are given twice: `lines` becomes the text block and `fields` goes to the
  // preview reply. A change to one usually needs the matching change in the other.
  std::vector<std::pair<std::string, std::string>> fields = {{"Applicant", applicant_text},
                                                             {"Vehicle", vehicle_text}};
  if (attachment) {
    // Rounds up, so a file of 1 byte shows as 1 KB and one of 2,049 bytes as 3 KB.
    const size_t kb = (attachment->bytes + 1023) / 1024;
    const std::string& stored = attachment->stored_name;
    const size_t dot = attachment->file_name.rfind('.');
    // A name that differs only by its last extension counts as the same: stored "report" and sent
    // "report.pdf" raise no remark, while stored "a.pdf" and sent "b.pdf" are pointed out to the
    // user.
    const bool same_name =
        stored == attachment->file_name ||
        (dot != std::string::npos && stored == attachment->file_name.substr(0, dot));
    lines.push_back(fmt::format(
        "Attachment, sent first: {} ({} KB). In the notebook it is \"{}\", an artifact of type "
        "{}{}.",
        attachment->file_name, kb, stored.empty() ? "(no name)" : stored, attachment->type,
        same_name ? "" : ", under a different name than the one Sync1 will show"));
    fields.emplace_back("Attachment", attachment->file_name);
    fields.emplace_back(
        "Stored as",
        fmt::format("{} ({}, {} KB)", stored.empty() ? "(no name)" : stored, attachment->type, kb));
  } else if (already_there) {
    lines.push_back(
        fmt::format("Attachment: none ({} is already on the application).", *already_there));
    fields.emplace_back("Attachment",
                        fmt::format("None ({} is already on the application)", *already_there));
  } else {
    lines.emplace_back("Attachment: nothing.");
    fields.emplace_back("Attachment", "Nothing");
  }
  lines.push_back(std::string(Texts::kAuthorBefore) + who + std::string(Texts::kAuthorAfter));
  fields.emplace_back("Attributed to", fmt::format("{} (Sync1 login {})", who, *login));
  if (s.draft) {
    lines.push_back(fmt::format("From the draft {}{}.", *s.draft, revision_text));
    fields.emplace_back("Draft", *s.draft + revision_text);
  }
  lines.push_back("Comment:\n" + s.comment);
  lines.emplace_back(Texts::kNotPostedLine);
  // Added here because call() appends this note only to answers without blocks.
  if (dropped_earlier) lines.emplace_back(Texts::kCancelledNote);
  lines.push_back(chat::preview_instructions("sync1_send_comment"));
  std::string block;
  for (const std::string& line : lines) block += (block.empty() ? "" : "\n") + line;

  // The one answer with blocks. call() relies on that to tell a finished preview from a refusal.
  return chat::ToolOutput::rich(
      fmt::format("Comment preview for Sync1 application #{}. Not posted yet.", s.application),
      {inference::TextBlock{std::move(block)}},
      chat::preview_reply("Comment preview", fmt::format("Sync1 application #{}", s.application),
                          fields, "Comment", chat::split_preview_lines(s.comment)));
}

// The variant is ignored: the tool behaves the same for each one.
chat::ToolHandle make_sync1_send_comment(chat::ToolVariant) {
  return std::make_shared<Sync1SendComment>();
}

}  // namespace norva::los_tools
