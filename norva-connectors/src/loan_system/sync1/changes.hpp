// The Sync1 change operations that are built: comments, and the application's creation,
// decision and update. Changes are sent once (an empty transport schedule: a lost answer is
// Transport with 1 attempt and is never sent again); a 429 is still waited out twice and a 401
// still signs in afresh once. The statuses a change gives meaning to have their own texts,
// through sync1_status_error.
//
// sync1_add_comment reads `application_id`, `comment`, `type` ("journal" or "dealer", any ASCII
// case, trimmed; absent or null: "Journal") and `author` (one line) in that order; the call
// then appends "\n— Posted via Norva[ by {author}] (Sync1 login {user})", refuses more than
// 4000 UTF-16 units, and PATCHes "/api/applications/{id}" with the comment patch stamped with
// the host Env's UTC time.
//
// Threads: any; calls block on the host.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

struct Sync1CommentArgs {
  std::string application_id;
  std::string comment;
  std::string kind;  // "Journal" or "Dealer"
  std::optional<std::string> author;
};
Sync1CommentArgs sync1_add_comment(const json::Value& args);
// [{"op":"add","path":"/comments/-","value":{"message","timestampUtc","type"}}]
json::Value sync1_comments_patch(std::string_view message, std::string_view kind,
                                 std::string_view time);
// Flattens to one line: C0/C1 controls, DEL, U+2028 and U+2029 become spaces, then the ends are
// trimmed; none if the result is empty.
std::optional<std::string> one_line_text(std::string_view text);

// The comment as Sync1 stores it: the comment, a line feed and the attribution line
// "— Posted via Norva by {author} (Sync1 login {login})" ("— Posted via Norva (Sync1 login
// {login})" without an author). A chat tool measures its preview with the same text.
std::string signed_sync1_comment(std::string_view comment, const std::optional<std::string>& author,
                                 std::string_view login);
// Length as Sync1 measures it: UTF-16 code units, so characters past U+FFFF count twice.
size_t utf16_len(std::string_view text);

json::Value sync1_comment_operation(ConnectorHost& host, const json::Value& args,
                                    const std::stop_token& stop);
// attach_document: `application_id`, `file_name`, then the bytes of `file_base64` (strict Base64)
// or of the run's `artifact`; POST "{base}/api/applications/{id}/files" as a multipart form
// (boundary "----norvaFormBoundary" and the 32 hex digits of a new version-4 UUID; the text
// parts and the file name without CR, LF or `"`) through the byte-body exchange, in its own
// loop: no transport retry, two 429 waits, one fresh sign-in on a 401. Answers {"applicationId",
// "fileId" (the body as JSON, else null), "fileName" (as sent)}.
json::Value sync1_attach_document(ConnectorHost& host, const ConnectorContext& context,
                                  const json::Value& args, const std::stop_token& stop);
// Appends one text field: "--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"
// \r\n\r\n{value without CR, LF and \"}\r\n".
void append_form_text_part(std::string& buffer, std::string_view boundary, std::string_view name,
                           std::string_view value);

json::Value sync1_create_application(ConnectorHost& host, const json::Value& args,
                                     const std::stop_token& stop);
json::Value sync1_submit_decision(ConnectorHost& host, const json::Value& args,
                                  const std::stop_token& stop);
json::Value sync1_update_application(ConnectorHost& host, const json::Value& args,
                                     const std::stop_token& stop);

}  // namespace norva::connectors
