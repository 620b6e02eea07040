// The send step of a confirmed closing-service upload: once the user has said yes to an upload
// preview, the stashed upload is confirmed through the preview gate, every file is read again
// from the chat, and all of them go to the order in one "upload_documents" operation.
//
// The files and the target order are taken from the stashed payload alone; the confirming call
// cannot change them, so the upload matches the preview exactly:
//   {"order_id": text or number, "files": [{"id", "source": "attachment" | "output",
//    "filename", "document_type"?, "description"?, "size", "sha256"}, ...]}
// `size` and `sha256` (lower-case hex) are those of the bytes the preview was made from: a file
// that no longer has them is not sent, so nothing the user was not shown goes out.
// An "output" file is an artifact of the chat's own notebook, an "attachment" a file staged in
// the chat (its optimised variant when it has one).
//
// Nothing lingers after the step: once the confirmation is accepted the preview is used up
// before a single file is read, so neither an unreadable file nor a failed upload leaves a
// preview waiting.
//
// Threads: any; the call blocks its thread. The gate's lock is the only shared state it touches.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::document_tools {

// A closing-service operation that failed: the text the model reads, beginning "Error: ".
struct MembercloseFailure {
  std::string text;
};

// Runs one operation of the closing-service connector for the chat: its JSON answer, or the
// failure.
using MembercloseCaller = std::function<std::variant<json::Value, MembercloseFailure>(
    const chat::ChatContext& context, std::string_view operation, const json::Value& arguments,
    std::stop_token stop)>;

// The failure text that means the upload may or may not have gone through.
inline constexpr std::string_view kOutcomeUnknownMarker = "it is not known whether it went through";

// Confirms the chat's upload preview (scope "memberclose", action "upload_documents") with
// `gate`, re-reads the files and sends them with `call_memberclose`; answers the reply for the
// model: the gate's refusal, "Nothing was uploaded: {name} could no longer be read. Preview
// again.", "Nothing was uploaded: {name} changed since the preview. Preview again.", "Uploaded to
// MemberClose order #{order}: {names}.", "Nothing was uploaded. {error}", or, when the failure says
// the outcome is not known, a reply that names the order and carries the error in parentheses. Host
// failures while reading a file make it unreadable; other failures propagate.
std::string gate_upload_documents(const chat::ChatContext& context,
                                  const MembercloseCaller& call_memberclose,
                                  chat::PreviewGate& gate = chat::preview_gate(),
                                  std::stop_token stop = {});

}  // namespace norva::document_tools
