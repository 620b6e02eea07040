// The posting half of sync1_send_comment: the staged comment out of the gate, the upload first,
// the comment, the answer saying what reached Sync1, and the posting record.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-connectors/src/loan_system/sync1/changes.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_common.hpp"
#include "norva-los-tools/src/sync1_send_comment.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::los_tools {

namespace {

// Sentence pieces that comment_failure joins around the application number, writing the "#"
// itself. With number 1042 and failure text T, the uncertain pair gives "... may or may not be on
// application #1042: look at its comments in Sync1 before you post it again. (T)", so the spaces
// at the ends of the pieces matter.
struct Texts {
  static constexpr std::string_view kUncertainBefore =
      "Sync1 did not confirm the comment, so it may or may not be on application ";
  static constexpr std::string_view kUncertainAfter =
      ": look at its comments in Sync1 before you post it again. ";
  static constexpr std::string_view kUploadedBefore = " is uploaded to Sync1 application ";
  static constexpr std::string_view kUploadedAfter =
      " The file stays on the application; to finish, preview the comment again without the "
      "attachment (it is already there), show it to the user, then confirm only after they say "
      "yes.";
};

// Used both to read the latest history and to save the new one. If the two differed, earlier
// records would no longer be carried over.
constexpr std::string_view kHistoryKind = "sync1-comment-posted";

// A missing key, a value that is not a string, a blank text and an object that is not a JSON
// object all give nullopt. Trimming serves only the test: the text returned keeps its outer
// spaces, so a caller that needs it trimmed does that itself.
std::optional<std::string> nonblank(const json::Value& object, std::string_view key) {
  const json::Value* value = object.is_object() ? object.find(key) : nullptr;
  const json::String* text = value != nullptr ? value->as_string() : nullptr;
  if (text == nullptr || json::trim_unicode(text->view()).empty()) return std::nullopt;
  return std::string(text->view());
}

// Gives a copy, with JSON null for a missing member, so the records and requests built from it
// keep the key.
json::Value member_or_null(const json::Value& object, std::string_view key) {
  const json::Value* value = object.is_object() ? object.find(key) : nullptr;
  return value != nullptr ? *value : json::Value(nullptr);
}

// The key order posting_record writes. record_text uses the list twice, to put these keys first
// and to leave them out of its second pass, so a new record field belongs in both places.
constexpr std::string_view kRecordKeys[] = {"applicationId", "postedAtUtc", "author",
                                            "commentLength", "attachment",  "draftArtifact",
                                            "revision"};

// An earlier record as it was written: its keys in the record's order, any others after them.
std::string record_text(const json::Value& post) {
  const json::Value::Object* object = post.as_object();
  // An entry that is not an object has no keys to order and is kept as it stands.
  if (object == nullptr) return json::to_string(post);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // Example: {"note":1,"author":"A","applicationId":5} comes out as
  // {"applicationId":5,"author":"A","note":1}. Absent keys are left out, not written as null.
  for (std::string_view key : kRecordKeys) {
    if (const json::Value* value = post.find(key)) {
      w.key(key);
      w.value(*value);
    }
  }
  for (const json::Member& member : *object) {
    if (std::find(std::begin(kRecordKeys), std::end(kRecordKeys), member.first) !=
        std::end(kRecordKeys)) {
      continue;
    }
    w.key(member.first);
    w.value(member.second);
  }
  w.end_object();
  return out;
}

// What the staged comment names: its notebook, application and connector caller.
struct StagedComment {
  // Borrowed, not copied: the value taken from the gate must outlive this struct, which it does as
  // a local of post_sync1_comment.
  const json::Value& staged;
  std::string notebook;
  json::Value application_id;
  std::string number;  // the application id as JSON text
  connectors::ConnectorContext caller;
};

// The notebook named in the staged comment wins over the chat's current one, so the upload, the
// comment and the record all use the notebook the comment was staged for.
StagedComment read_staged(const chat::ChatContext& context, const json::Value& staged) {
  std::optional<std::string> named = nonblank(staged, "notebook");
  std::string notebook = named ? std::string(json::trim_unicode(*named)) : context.notebook_id;
  json::Value application_id = member_or_null(staged, "application_id");
  std::string number = json::to_string(application_id);
  // Built before the return statement, which moves the notebook text away.
  connectors::ConnectorContext caller = connectors::chat_connector_caller(notebook);
  return {staged, std::move(notebook), std::move(application_id), std::move(number),
          std::move(caller)};
}

// The attachment's upload, when the staged comment has one: the file's name once it is on the
// application, or the answer that ends the posting.
struct Upload {
  // At most one of the two is set. Both empty means there was nothing to upload, and the comment
  // goes on alone.
  std::optional<std::string> uploaded;
  std::optional<std::string> refusal;
};

Upload upload_attachment(const chat::ChatContext& context, const StagedComment& c,
                         std::stop_token stop) {
  const json::Value attachment = member_or_null(c.staged, "attachment");
  const std::optional<std::string> file_name = nonblank(attachment, "file_name");
  const std::optional<std::string> artifact = nonblank(attachment, "artifact");
  // Without an attachment, member_or_null gives null, nonblank finds nothing in it, and no request
  // is made.
  if (!file_name || !artifact) return {};
  std::string args;
  json::Writer w(args);
  w.begin_object();
  w.key("application_id");
  w.value(c.application_id);
  w.key("file_name");
  w.string_value(*file_name);
  w.key("artifact");
  w.string_value(*artifact);
  w.end_object();
  Sync1Outcome sent = call_sync1_as(context, c.caller, "attach_document", json::parse(args),
                                    "attaching a file", stop);
  if (const std::string* text = std::get_if<std::string>(&sent)) {
    // True means the file is surely not on the application; false means it may be, so the answer
    // asks for a look at the files first, since a blind second try could attach it twice. Either
    // way the comment is not sent.
    if (explain_sync1_failure(*text)) {
      return {std::nullopt,
              fmt::format("Nothing was posted: {} could not be attached to Sync1 application #{}, "
                          "so the comment was not sent either. {}",
                          *file_name, c.number, *text)};
    }
    return {std::nullopt,
            fmt::format("The comment was not posted. Sync1 did not confirm the upload of {}, so it "
                        "may or may not be on application #{}: list its files with "
                        "sync1_get_files before trying again. ({})",
                        *file_name, c.number, *text)};
  }
  return {*file_name, std::nullopt};
}

// The answer to a comment Sync1 refused or did not confirm.
std::string comment_failure(const StagedComment& c, const std::string& text,
                            const std::optional<std::string>& uploaded) {
  // Three wordings, from certain to open: the sign-in failed before sending, the request changed
  // nothing, or the outcome is unknown. Only the last tells the reader to check Sync1 before
  // posting again.
  std::string failure;
  if (text.find("Sync1 sign-in failed before the request was sent") != std::string::npos) {
    failure = fmt::format(
        "The comment was not posted: the Sync1 sign-in failed before it was sent. ({})", text);
  } else if (explain_sync1_failure(text)) {
    failure = "The comment was not posted. " + text;
  } else {
    failure =
        fmt::format("{}#{}{}({})", Texts::kUncertainBefore, c.number, Texts::kUncertainAfter, text);
  }
  // The upload is not undone when the comment fails, so the answer names the file first. For a.pdf
  // on 1042 it reads "a.pdf is uploaded to Sync1 application #1042.", then the failure, then the
  // advice to preview again without the attachment, which avoids a second upload.
  if (uploaded) {
    failure = fmt::format("{}{}#{}. {}{}", *uploaded, Texts::kUploadedBefore, c.number, failure,
                          Texts::kUploadedAfter);
  }
  return failure;
}

// This posting's record, as JSON text.
std::string posting_record(const chat::ChatContext& context, const StagedComment& c,
                           const json::Value& reply, const std::optional<std::string>& uploaded) {
  std::string record;
  json::Writer w(record);
  w.begin_object();
  w.key("applicationId");
  w.value(c.application_id);
  w.key("postedAtUtc");
  // The time in Sync1's reply is preferred and copied unchanged; the host's clock fills in when
  // the reply is no object or lacks the member.
  if (const json::Value* stamp = reply.is_object() ? reply.find("timestampUtc") : nullptr) {
    w.value(*stamp);
  } else {
    w.string_value(platform::format_utc_seconds(context.host->host_env().now()));
  }
  w.key("author");
  w.value(member_or_null(c.staged, "author"));
  w.key("commentLength");
  const json::Value comment = member_or_null(c.staged, "comment");
  // Counts UTF-16 units of the staged text, not bytes: "é" is 1 and an emoji such as U+1F600 is 2.
  // The line the connector adds is not included.
  w.u64_value(comment.is_string() ? connectors::utf16_len(comment.as_string()->view()) : 0);
  w.key("attachment");
  uploaded ? w.string_value(*uploaded) : w.null_value();
  w.key("draftArtifact");
  w.value(member_or_null(c.staged, "draft_artifact"));
  w.key("revision");
  w.value(member_or_null(c.staged, "revision"));
  w.end_object();
  return record;
}

// The notebook's posting history with `record` added: the earlier records as they were written,
// or a new history that says the earlier one could not be read.
struct History {
  std::string text;
  bool unreadable = false;
};

// Builds the text only; the caller saves it. Earlier records A and B with new record C give
// {"posts":[A,B,C]}, and no earlier history gives {"posts":[C]}. Every saved history thus repeats
// the records it could read, which is why reading the latest one is enough.
History history_with(const chat::ChatContext& context, const std::string& notebook,
                     const std::string& record, std::stop_token stop) {
  bool unreadable = false;
  std::string earlier_posts;  // the earlier records, comma-joined JSON texts
  try {
    if (std::optional<std::string> text =
            context.host->host_latest_artifact_text(notebook, kHistoryKind, stop)) {
      const json::Value history = json::parse(*text);
      const json::Value* posts = history.is_object() ? history.find("posts") : nullptr;
      if (posts == nullptr || !posts->is_array()) {
        // A history that parses but holds no "posts" array counts as unreadable, unlike a notebook
        // with no history at all, which leaves the flag false.
        unreadable = true;
      } else {
        for (const json::Value& post : *posts->as_array()) {
          earlier_posts += (earlier_posts.empty() ? "" : ",") + record_text(post);
        }
      }
    }
  } catch (const std::exception&) {
    unreadable = true;
    // An error can come midway through the loop, so the records joined so far are dropped rather
    // than saved as if they were the full list.
    earlier_posts.clear();
  }
  return {"{\"posts\":[" + earlier_posts + (earlier_posts.empty() ? "" : ",") + record + "]" +
              (unreadable ? ",\"earlierRecordUnreadable\":true" : "") + "}",
          unreadable};
}

}  // namespace

// Each failure up to the comment ends the call with its own answer. Once Sync1 has accepted the
// comment, later trouble is only appended to the "Posted" answer.
std::string post_sync1_comment(const chat::ChatContext& context, std::stop_token stop) {
  // 1. The staged comment, handed out once.
  std::variant<json::Value, chat::PreviewRefusal> confirmed =
      chat::confirm_preview(context, "sync1", "add_comment", stop);
  if (const chat::PreviewRefusal* refusal = std::get_if<chat::PreviewRefusal>(&confirmed)) {
    return sync1_preview_refusal(*refusal);
  }
  const StagedComment c = read_staged(context, std::get<json::Value>(confirmed));

  // 2. The upload first.
  Upload upload = upload_attachment(context, c, stop);
  if (upload.refusal) return std::move(*upload.refusal);
  const std::optional<std::string>& uploaded = upload.uploaded;

  // 3. The comment; the connector adds the line naming who posted it.
  json::Value::Object comment_args;
  comment_args.insert_or_assign("application_id", c.application_id);
  comment_args.insert_or_assign("comment", member_or_null(c.staged, "comment"));
  // A blank author is left out of the request, while the posting record keeps the staged value as
  // it is.
  if (const std::optional<std::string> author = nonblank(c.staged, "author")) {
    comment_args.insert_or_assign("author", json::Value(*author));
  }
  Sync1Outcome posted =
      call_sync1_as(context, c.caller, "add_comment", json::Value(std::move(comment_args)),
                    "posting a comment", stop);
  if (const std::string* text = std::get_if<std::string>(&posted)) {
    return comment_failure(c, *text, uploaded);
  }
  std::string answer = uploaded
                           ? fmt::format("Posted on Sync1 application #{}, with {} attached first.",
                                         c.number, *uploaded)
                           : fmt::format("Posted on Sync1 application #{}.", c.number);

  // 4. The posting record, added to the notebook's history.
  const std::string record = posting_record(context, c, std::get<json::Value>(posted), uploaded);
  const History history = history_with(context, c.notebook, record, stop);
  // The comment is already on the application here. A failed save must not escape as an error,
  // because the posting would then look failed and might be repeated.
  try {
    context.host->host_create_artifact(
        c.notebook,
        chat::NewArtifact{std::string(kHistoryKind),
                          "application/json",
                          chat::Bytes(history.text.begin(), history.text.end()),
                          {{"display", "hidden"}, {"applicationId", c.number}}},
        stop);
  } catch (const std::exception& e) {
    return answer +
           " The record of this posting could not be saved in the notebook, so a report will not "
           "list it: " +
           chain_text(e);
  }
  // Reached only after the save succeeded, so the sentence about a new history is true when it is
  // said.
  if (history.unreadable) {
    answer +=
        " The earlier posting records in the notebook could not be read, so this record starts a "
        "new history and says so.";
  }
  return answer;
}

}  // namespace norva::los_tools
