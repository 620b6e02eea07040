/*
 * Carries out the changes made to Sync1 applications: adding a comment, attaching a file, creating
 * an application, submitting a decision and patching an application. Each operation checks its own
 * arguments first and throws MessageError before the change is sent. The JSON changes go through
 * send_change, and a status outside 2xx ends in refuse_change, which picks an operation's own text
 * for the statuses it names. The file upload builds a multipart body and runs its own sign-in and
 * retry loop. Successful calls return Sync1's JSON answer or a small object built here.
 */
#include "norva-connectors/src/loan_system/sync1/changes.hpp"

#include <charconv>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/loan_system/sync1/client.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::connectors {

namespace {

// The largest comment accepted, in UTF-16 code units and with the attribution line included;
// sync1_comment_operation checks it.
constexpr size_t kCommentUnits = 4000;

// Gives null for arguments that are not an object. A member that is present but JSON null is still
// a member, which is why sync1_add_comment tests for both.
const json::Value* member(const json::Value& args, std::string_view key) {
  return args.is_object() ? args.find(key) : nullptr;
}

// Changes only the bytes of A to Z, so the bytes of multi-byte UTF-8 characters pass through
// untouched.
std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool succeeded(const HttpReply& reply) { return reply.status >= 200 && reply.status <= 299; }

// The lender code is read from the call's arguments before sync1_send runs, so a failure there
// means no change was sent. The status is not judged here: callers must test succeeded before they
// use the reply.
HttpReply send_change(ConnectorHost& host, std::string method, std::string target, std::string body,
                      std::string content_type, const json::Value& args,
                      const std::stop_token& stop) {
  return sync1_send(host,
                    Sync1Request{.method = std::move(method),
                                 .target = std::move(target),
                                 .body = std::move(body),
                                 .content_type = std::move(content_type),
                                 .lender_code = read_sync1_lender_code(host, args, stop),
                                 .transport = {}},
                    stop);
}

// The statuses of a change: 2xx is the caller's; each prefix given makes its own text.
[[noreturn]] void refuse_change(
    std::string_view label, const HttpReply& reply,
    std::initializer_list<std::pair<uint16_t, std::string_view>> prefixes) {
  // The first pair with the reply's status wins; a status without a pair gets the general error
  // text. One way or the other this throws, so callers need no return after it.
  for (const auto& [status, prefix] : prefixes) {
    if (reply.status == status) throw sync1_status_error(label, reply, prefix);
  }
  throw sync1_error_text(label, reply);
}

}  // namespace

// Turns each control character and each Unicode line or paragraph separator into one space, then
// trims. Spaces are not merged: "A\r\nB" becomes "A", two spaces, "B". None when nothing but white
// space is left.
std::optional<std::string> one_line_text(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const uint32_t cp = json::next_code_point(text, pos);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      line += ' ';
    } else {
      line.append(text, start, pos - start);
    }
  }
  const std::string_view trimmed = json::trim_unicode(line);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Reads and checks the arguments without sending anything. `kind` comes out in the exact spelling
// that goes into the patch, whatever letter case the caller used: " DEALER " gives "Dealer".
Sync1CommentArgs sync1_add_comment(const json::Value& args) {
  Sync1CommentArgs read;
  std::optional<std::string> id = numeric_id_arg(args, "application_id");
  if (!id) throw MessageError("connect(add_comment): provide a numeric `application_id`.");
  read.application_id = std::move(*id);
  std::optional<std::string> comment = json_str_arg(args, "comment");
  if (!comment) throw MessageError("connect(add_comment): provide a non-empty `comment`.");
  read.comment = std::move(*comment);
  const json::Value* type = member(args, "type");
  // An absent or null type means Journal, but a blank string is refused like other unknown values.
  if (type == nullptr || type->is_null()) {
    read.kind = "Journal";
  } else {
    // A value that is not a string gets an empty `lower`, and the is_string tests below send it to
    // the error, which shows the value as JSON.
    const std::string lower =
        type->is_string() ? ascii_lowercase(json::trim_unicode(type->as_string()->view())) : "";
    if (type->is_string() && lower == "journal") {
      read.kind = "Journal";
    } else if (type->is_string() && lower == "dealer") {
      read.kind = "Dealer";
    } else {
      throw MessageError(
          fmt::format("connect(add_comment): `type` must be \"journal\" or \"dealer\", got {}.",
                      json::to_string(*type)));
    }
  }
  if (const std::optional<std::string> author = json_str_arg(args, "author")) {
    // The author goes into the attribution line, so it must hold no line break that would make it
    // look like further comment text. An author that is blank after this counts as absent.
    read.author = one_line_text(*author);
  }
  return read;
}

// Builds a JSON Patch array with one operation. In its path "/comments/-" the "-" stands for the
// position after the last array element, so the comment is appended and existing ones keep their
// places.
json::Value sync1_comments_patch(std::string_view message, std::string_view kind,
                                 std::string_view time) {
  json::Value::Object value;
  value.insert_or_assign("message", json::Value(message));
  value.insert_or_assign("type", json::Value(kind));
  value.insert_or_assign("timestampUtc", json::Value(time));
  json::Value::Object operation;
  operation.insert_or_assign("op", json::Value("add"));
  operation.insert_or_assign("path", json::Value("/comments/-"));
  operation.insert_or_assign("value", json::Value(std::move(value)));
  json::Value::Array patch;
  patch.push_back(json::Value(std::move(operation)));
  return json::Value(std::move(patch));
}

// Code points above U+FFFF take a surrogate pair and count as two: "é" is 1 unit, an emoji such as
// U+1F600 is 2. The byte length would overstate text that is not ASCII.
size_t utf16_len(std::string_view text) {
  size_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    units += json::next_code_point(text, pos) > 0xFFFF ? 2 : 1;
  }
  return units;
}

// Puts the attribution on a line of its own after the comment. The Sync1 login is named with or
// without an author, so the account used can be seen in the comment itself.
std::string signed_sync1_comment(std::string_view comment, const std::optional<std::string>& author,
                                 std::string_view login) {
  return author ? fmt::format("{}\n\u2014 Posted via Norva by {} (Sync1 login {})", comment,
                              *author, login)
                : fmt::format("{}\n\u2014 Posted via Norva (Sync1 login {})", comment, login);
}

json::Value sync1_comment_operation(ConnectorHost& host, const json::Value& args,
                                    const std::stop_token& stop) {
  const Sync1CommentArgs read = sync1_add_comment(args);
  Sync1Credentials credentials;
  try {
    // The credentials are needed before the request because the login name is part of the message.
    // A failure is reported as not sent, with the original exception attached, so the caller can
    // tell that Sync1 received no comment.
    credentials = sync1_credentials(host, stop);
  } catch (const std::exception&) {
    throw ConnectorError::not_sent("Sync1", "Sync1 sign-in failed before the request was sent",
                                   std::current_exception());
  }
  const std::string message = signed_sync1_comment(read.comment, read.author, credentials.user);
  // Counts the signed text, not just the caller's. With login "ab" and no author the attribution
  // takes 36 units, so a comment of 3964 units still passes and one of 3965 is refused.
  const size_t units = utf16_len(message);
  if (units > kCommentUnits) {
    throw MessageError(fmt::format(
        "connect(add_comment): the comment with its attribution line is {} characters; Sync1 "
        "allows {}. Shorten the comment.",
        units, kCommentUnits));
  }
  // Flooring to whole seconds keeps a fraction out of the seconds field: 12:30:45.987 is written
  // as 12:30:45Z. The same text goes into the patch and the result, so the two agree.
  const std::string time = fmt::format(
      "{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(host.host_env().now()));
  const HttpReply reply =
      send_change(host, "PATCH", "/api/applications/" + read.application_id,
                  json::to_string(sync1_comments_patch(message, read.kind, time)),
                  "application/json-patch+json", args, stop);
  if (!succeeded(reply)) {
    refuse_change(
        "add_comment", reply,
        {{400,
          "Sync1 add_comment \u2014 the application failed Sync1's validation, so the "
          "comment was not added; the cause can be other data on the application (400): "},
         {409, "Sync1 add_comment conflict \u2014 application funded (409): "},
         {423, "Sync1 add_comment \u2014 application locked (423): "}});
  }
  json::Value::Object result;
  uint64_t numeric = 0;
  const auto parsed = std::from_chars(
      read.application_id.data(), read.application_id.data() + read.application_id.size(), numeric);
  // The id is returned as a number when it fits in 64 unsigned bits and as its text otherwise, so
  // a longer id loses no digits.
  result.insert_or_assign("applicationId",
                          parsed.ec == std::errc()
                              ? json::Value(static_cast<unsigned long long>(numeric))
                              : json::Value(read.application_id));
  result.insert_or_assign("type", json::Value(read.kind));
  result.insert_or_assign("timestampUtc", json::Value(time));
  result.insert_or_assign("sync1User", json::Value(credentials.user));
  // The length of the message as sent, attribution included, in the same units as the limit.
  result.insert_or_assign("length", json::Value(static_cast<unsigned long long>(units)));
  return json::Value(std::move(result));
}

namespace {

// Part values and the file name pass through here. A quote would end the quoted file name early,
// and a line break would end its header line; the other characters are kept.
std::string without_breaks_and_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '"') out += c;
  }
  return out;
}

}  // namespace

// Writes one text part: the delimiter line, the header, an empty line, the value. The closing line
// break is needed because the next "--boundary" must start a line. Only the value is filtered;
// `name` and `boundary` are written as given, so they must hold no quotes or line breaks.
void append_form_text_part(std::string& buffer, std::string_view boundary, std::string_view name,
                           std::string_view value) {
  buffer += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n",
                        boundary, name, without_breaks_and_quotes(value));
}

// Everything that can be refused locally is checked first, then the body is built once and posted
// in a loop until a reply is final. The file comes from `file_base64` when given, otherwise from
// the run's artifact of the given id.
json::Value sync1_attach_document(ConnectorHost& host, const ConnectorContext& context,
                                  const json::Value& args, const std::stop_token& stop) {
  const std::optional<std::string> id = numeric_id_arg(args, "application_id");
  if (!id) throw MessageError("connect(attach_document): provide a numeric `application_id`.");
  const std::optional<std::string> file_name = json_str_arg(args, "file_name");
  if (!file_name) throw MessageError("connect(attach_document): provide a `file_name`.");
  std::vector<uint8_t> bytes;
  if (const std::optional<std::string> encoded = json_str_arg(args, "file_base64")) {
    try {
      bytes = crypto::base64_decode(*encoded);
    } catch (const crypto::Base64Error& e) {
      throw MessageError(
          fmt::format("connect(attach_document): file_base64 is not valid base64: {}", e.what()));
    }
  } else {
    const std::optional<std::string> artifact_id = json_str_arg(args, "artifact");
    if (!artifact_id) {
      throw MessageError(
          "connect(attach_document): provide `file_base64` (or an `artifact` id from the run).");
    }
    std::optional<ConnectorArtifact> artifact = run_artifact(host, context, *artifact_id, stop);
    if (!artifact) {
      throw MessageError(fmt::format(
          "connect(attach_document): artifact `{}` not found in this run.", *artifact_id));
    }
    bytes = std::move(artifact->bytes);
  }
  // Read once before the loop, so each retry names the same lender.
  const std::optional<std::string> lender_code = read_sync1_lender_code(host, args, stop);

  std::string uuid = host.host_env().new_uuid();
  std::erase(uuid, '-');
  // A fresh UUID for each call makes it practically impossible for the delimiter to occur within
  // the file's bytes, which are sent unencoded.
  const std::string boundary = "----norvaFormBoundary" + uuid;
  // The filtered name is used in the part header and also returned as fileName, so the result
  // shows what was sent rather than the raw argument.
  const std::string sent_name = without_breaks_and_quotes(*file_name);
  std::string head;
  if (const std::optional<std::string> name = json_str_arg(args, "name")) {
    append_form_text_part(head, boundary, "Name", *name);
  }
  // The three descriptive parts are optional. This one is written only for a whole number within
  // 64 bits; other values add no part.
  if (const json::Value* type_id = args.is_object() ? args.find("upload_type_id") : nullptr) {
    if (const std::optional<int64_t> whole = type_id->as_i64()) {
      append_form_text_part(head, boundary, "UploadTypeId", std::to_string(*whole));
    }
  }
  if (const std::optional<std::string> type_name = json_str_arg(args, "upload_type_name")) {
    append_form_text_part(head, boundary, "UploadTypeName", *type_name);
  }
  head += fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"File\"; filename=\"{}\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n",
      boundary, sent_name);
  // The leading line break ends the file's content and is not part of the file; the "--" after the
  // boundary marks the end of the whole body.
  const std::string tail = fmt::format("\r\n--{}--\r\n", boundary);
  std::vector<uint8_t> body;
  body.reserve(head.size() + bytes.size() + tail.size());
  body.insert(body.end(), head.begin(), head.end());
  body.insert(body.end(), bytes.begin(), bytes.end());
  body.insert(body.end(), tail.begin(), tail.end());

  // Both counters live outside the loop and bound it: each repeat uses up either the one new
  // sign-in or one of the waits, so there are at most kSync1RetryWaits.size() + 2 posts.
  bool signed_in_again = false;
  size_t rate_limited = 0;
  HttpReply reply;
  while (true) {
    // Asked for on each pass, so that after a 401 the loop does not go on with the `login` value
    // that was refused.
    const Sync1Login login = sync1_login(host, stop);
    ConnectorHttpBytesRequest request;
    request.method = "POST";
    request.url = login.base_url + "/api/applications/" + *id + "/files";
    request.headers.emplace_back("Authorization", "Bearer " + login.token);
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("user-agent", std::string(sdk::user_agent()));
    request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
    if (lender_code) request.headers.emplace_back("LenderCode", *lender_code);
    // Copied rather than moved, because a later pass has to send the same body again.
    request.body = body;
    try {
      reply = host.host_connector_http_bytes(request, stop);
    } catch (const chat::HostError&) {
      // A host error while a stop is requested is reported as a cancellation; otherwise it goes to
      // the caller, with no retry.
      if (stop.stop_requested()) throw inference::InferenceCancelled();
      throw;
    }
    // The first 429 takes the first wait, the second the next. Once the waits are used up, a
    // further 429 leaves the loop and ends as a general error below.
    if (reply.status == 429 && rate_limited < kSync1RetryWaits.size()) {
      sleep_for_retry(host.host_env(), kSync1RetryWaits[rate_limited++], stop);
      continue;
    }
    // Drops the tokens for this base URL and tries once more; a second 401 is final.
    if (reply.status == 401 && !signed_in_again) {
      sync1_forget_tokens(login.base_url);
      signed_in_again = true;
      continue;
    }
    break;
  }
  // 413 and 400 are tested before the general check so that they keep their own texts; there they
  // would get the general one.
  if (reply.status == 413) {
    throw ConnectorError::http("Sync1", "attach_document", 413, {},
                               "Sync1 attach_document \u2014 file too large (413, max 30MB)");
  }
  if (reply.status == 400) {
    throw sync1_status_error("attach_document", reply,
                             "Sync1 attach_document rejected the upload (400): ");
  }
  if (!succeeded(reply)) throw sync1_error_text("attach_document", reply);
  // Stays null when the body cannot be parsed. Sync1 has already answered 2xx by then, so an
  // unreadable answer must not turn the upload into a failure.
  json::Value file_id(nullptr);
  try {
    file_id = json::parse(json::trim_unicode(json::utf8_lossy(reply.body)));
  } catch (const std::exception&) {
    // An answer that is no JSON value names no file id.
  }
  json::Value::Object result;
  result.insert_or_assign("fileId", std::move(file_id));
  // The id is returned as text here, whereas sync1_comment_operation returns a number when it
  // fits.
  result.insert_or_assign("applicationId", json::Value(*id));
  result.insert_or_assign("fileName", json::Value(sent_name));
  return json::Value(std::move(result));
}

// Only the presence of `application` is checked here. The payload is serialized as given, and
// judging its content is left to Sync1, whose 400 and 409 replies get their own texts.
json::Value sync1_create_application(ConnectorHost& host, const json::Value& args,
                                     const std::stop_token& stop) {
  const json::Value* application = member(args, "application");
  if (application == nullptr) {
    throw MessageError(
        "connect(create_application): provide an `application` object (the payload to POST).");
  }
  const HttpReply reply =
      send_change(host, "POST", "/api/applications", json::to_string(*application),
                  "application/json", args, stop);
  if (!succeeded(reply)) {
    refuse_change("create_application", reply,
                  {{400, "Sync1 create_application rejected the payload (400): "},
                   {409, "Sync1 create_application conflict (409): "}});
  }
  return sync1_read_json(reply, "Sync1 create_application");
}

// The id becomes part of the request path, so it must pass numeric_id_arg first. The decision
// itself goes out as given, and a funded (409) or locked (423) application is told apart from a
// rejected decision (400).
json::Value sync1_submit_decision(ConnectorHost& host, const json::Value& args,
                                  const std::stop_token& stop) {
  const std::optional<std::string> id = numeric_id_arg(args, "application_id");
  if (!id) throw MessageError("connect(submit_decision): provide a numeric `application_id`.");
  const json::Value* decision = member(args, "decision");
  if (decision == nullptr) {
    throw MessageError(
        "connect(submit_decision): provide a `decision` object (decisionType, amount, rate, "
        "payment).");
  }
  const HttpReply reply = send_change(host, "POST", "/api/applications/" + *id + "/decisions",
                                      json::to_string(*decision), "application/json", args, stop);
  if (!succeeded(reply)) {
    refuse_change("submit_decision", reply,
                  {{400, "Sync1 submit_decision rejected the decision (400): "},
                   {409, "Sync1 submit_decision conflict \u2014 application funded (409): "},
                   {423, "Sync1 submit_decision \u2014 application locked (423): "}});
  }
  return sync1_read_json(reply, "Sync1 submit_decision");
}

// Sends the caller's patch unchanged under the JSON Patch media type, the same type and endpoint
// that comments use.
json::Value sync1_update_application(ConnectorHost& host, const json::Value& args,
                                     const std::stop_token& stop) {
  const std::optional<std::string> id = numeric_id_arg(args, "application_id");
  if (!id) throw MessageError("connect(update_application): provide a numeric `application_id`.");
  const json::Value* patch = member(args, "patch");
  if (patch == nullptr) {
    throw MessageError(
        "connect(update_application): provide a `patch` array (JSON Patch: [{op,path,value}, "
        "...]).");
  }
  const HttpReply reply =
      send_change(host, "PATCH", "/api/applications/" + *id, json::to_string(*patch),
                  "application/json-patch+json", args, stop);
  if (!succeeded(reply)) {
    refuse_change("update_application", reply,
                  {{400, "Sync1 update_application rejected the patch (400): "},
                   {409, "Sync1 update_application conflict \u2014 application funded (409): "},
                   {423, "Sync1 update_application \u2014 application locked (423): "}});
  }
  // A success may come with no body, which holds no JSON to read; the caller then gets a small
  // confirmation with the id as text. Other answers are returned as Sync1 wrote them.
  if (reply.body.empty()) {
    json::Value::Object result;
    result.insert_or_assign("ok", json::Value(true));
    result.insert_or_assign("id", json::Value(*id));
    return json::Value(std::move(result));
  }
  return sync1_read_json(reply, "Sync1 update_application");
}

}  // namespace norva::connectors
