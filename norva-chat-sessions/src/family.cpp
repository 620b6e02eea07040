/*
 * Answers the session methods of the chat family. Most handlers parse the call's parameters into a
 * record, run one session operation on the call's kit and return the result as JSON text; a thrown
 * error leaves the handler before any reply is built. The handlers keep no state between calls, so
 * what must last goes through the kit into the session's notebook. One static table drives both
 * the by-name dispatcher and the family's method list, which also takes in the chat service's
 * methods.
 */
#include "norva-chat-sessions/src/family.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "norva-chat-service/src/chat_errors.hpp"
#include "norva-chat-service/src/family.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-service/src/turn_guards.hpp"
#include "norva-chat-sessions/src/carry_note.hpp"
#include "norva-chat-sessions/src/retention.hpp"
#include "norva-chat-sessions/src/session_files.hpp"
#include "norva-chat-sessions/src/transfer.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-sdk/src/display.hpp"

namespace norva::chat_sessions {

namespace {

using dispatch::Call;
using json::parse_params;
using sdk::SdkError;
using sdk::SdkErrorKind;

// Built on the first call and never destroyed, so the span that output_styles() hands out stays
// valid until the process ends. Row order is reply order. Labels are not unique: payment-quote and
// payment-options both read "Payment options", so only the artifact type tells rows apart.
const std::vector<ArtifactLabel>& output_style_rows() {
  static const NoDestructor<std::vector<ArtifactLabel>> rows(std::vector<ArtifactLabel>{
      {"customer", "Customer", {"name", "sourceName"}},
      {"payment-quote", "Payment options", {"rateLabel", "apr"}},
      {"payment-options", "Payment options", {"apr"}},
      {"memberclose-order", "MemberClose order", {"orderId"}},
      {"loan-detail", "Loan detail", {"status"}},
      {"loan-search", "Loan search", {}},
      {"cross-sell", "Cross-sell", {"topProduct"}},
      {"document-review", "Document review", {}},
      {"cel-source", "Source notebook", {}},
      {"chat-automation", "Active automation", {"name"}},
      {"llm-result", "Generated", {"title"}},
      {"extraction-spec", "Extraction spec", {"name", "version"}},
      {"extraction-result", "Extraction result", {"name"}},
      {"rule-spec", "Rule spec", {"name", "version"}},
      {"rule-evaluation-result", "Rule evaluation", {"status"}},
      {"recipe", "Recipe", {"name", "recipeKey"}},
      {"recipe-bundle", "Recipe bundle", {"name", "recipeKey"}},
      {"recipe-export", "Recipe export", {"name", "sha"}},
      {"automation-docx", "Word document", {"title", "name"}},
      {"saved-artifact", "Saved", {"title", "label"}},
      {"svg", "Image", {"title"}},
  });
  return *rows;
}

std::string create_session(Call& call) {
  const auto p = parse_params<CreateChatSessionParams>(call.params);
  return dispatch::reply(create_chat_session(call.kit, p.title, call.kit.env()));
}

std::string rename_session(Call& call) {
  const auto p = parse_params<RenameChatSessionParams>(call.params);
  return dispatch::reply(rename_chat_session(call.kit, p.id, p.title, call.kit.env()));
}

std::string delete_session(Call& call) {
  const auto p = parse_params<DeleteChatSessionParams>(call.params);
  delete_chat_session(call.kit, p.id);
  return dispatch::reply_null();
}

std::string list_sessions(Call& call) { return dispatch::reply(list_chat_sessions(call.kit)); }

std::string history(Call& call) {
  const auto p = parse_params<ChatHistoryParams>(call.params);
  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(call.kit, p.session_id);
  chat_service::TranscriptPage page = chat_service::load_transcript(session, p.session_id);
  // Without a mode the page goes out unfiltered. With one, the flag is true for voice and false
  // for chat, so "chat" is a filter too and not the same as leaving the mode out.
  if (p.mode) {
    page = chat_service::filter_voice_rows(std::move(page), *p.mode == ChatHistoryMode::Voice);
  }
  return chat_service::transcript_page_json(page);
}

std::string export_session(Call& call) {
  const auto p = parse_params<ExportChatSessionParams>(call.params);
  return dispatch::reply(sdk::display_path(export_chat_session(call.kit, p.id, p.dest_path)));
}

std::string import_session(Call& call) {
  const auto p = parse_params<ImportChatSessionParams>(call.params);
  return dispatch::reply(import_session_file(call.kit, p.file_path, call.kit.env()));
}

// Finds the agent's session or creates one. The first match in list order wins, and the title is
// used only when a session is created, so a later call with another title does not rename the
// existing one.
std::string session_for_agent(Call& call) {
  const auto p = parse_params<SessionForAgentParams>(call.params);
  const bool auto_compact = p.auto_compact.value_or(false);
  for (NotebookSummary& session : list_chat_sessions(call.kit)) {
    const auto agent = session.metadata.find(std::string(kAgentKeyKey));
    const auto kind = session.metadata.find(std::string(kKindKey));
    // The end() test has to come first, because a session without an agent key has no value to
    // compare.
    if (agent == session.metadata.end() || agent->second != p.agent_key) continue;
    // Only the exact value "remote" rules a session out; one with no kind entry still matches.
    if (kind != session.metadata.end() && kind->second == "remote") continue;
    // A false or absent autoCompact leaves a found session's setting as it is; this path never
    // turns it off.
    if (auto_compact) enable_auto_compact(call.kit, session.id, session, call.kit.env());
    return dispatch::reply(session);
  }
  NotebookSummary created = create_chat_session(call.kit, p.title, call.kit.env());
  std::map<std::string, std::string> entries{{std::string(kAgentKeyKey), p.agent_key}};
  if (auto_compact) entries.emplace(std::string(kAutoCompactKey), "true");
  // The session must exist before its notebook can be resolved by id, so the agent key is merged
  // in as a second step. Later calls find the session by that key.
  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(call.kit, created.id);
  notebooks::merge_notebook_metadata(session, entries, call.kit.env());
  // The summary was made before the merge, so the same entries are copied into it for the reply to
  // show them. This must follow the merge, since it moves the values out of the map.
  for (auto& [key, value] : entries) created.metadata[key] = std::move(value);
  return dispatch::reply(created);
}

// Closes the current episode by writing a boundary row. An absent mode acts like chat for the turn
// claim and the retention count, but is passed on as Both: none gives Both, "voice" gives Voice,
// "chat" gives Chat.
std::string start_fresh(Call& call) {
  const auto p = parse_params<ChatHistoryParams>(call.params);
  // An empty optional never equals Voice, so a missing mode gives false here.
  const bool voice = p.mode == ChatHistoryMode::Voice;
  sdk::NorvaKit& kit = call.kit;
  chat_service::ChatMessage boundary;
  try {
    // The lambda captures locals by reference, which is sound only because this call waits for the
    // blocking task to finish.
    boundary = dispatch::run_blocking([&] {
      // Declared before the notebook handle so that it is destroyed after it: the turn stays
      // claimed until the note is written and the handle is gone. Voice claims no turn.
      std::optional<SessionHold> hold;
      if (!voice) hold.emplace(chat_service::claim_turn(p.session_id));
      notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, p.session_id);
      const notebook_file::NotebookMetadata meta = session.select_notebook_meta_metadata();
      // Stays empty for voice, so a voice boundary passes no episode limit on to write_carry_note.
      std::optional<uint64_t> keep;
      if (!voice) keep = episodes_kept(kit);
      const CarryNoteMode mode = !p.mode ? CarryNoteMode::Both
                                 : voice ? CarryNoteMode::Voice
                                         : CarryNoteMode::Chat;
      return write_carry_note(session, p.session_id, CarryNoteReason::User, mode,
                              session_carry_note_options(kit, p.session_id, meta), keep,
                              call.kit.env());
    });
  } catch (const dispatch::BlockingTaskError& error) {
    // Only a blocking task error gets the "boundary:" prefix; other exception types pass this
    // catch unchanged.
    throw SdkError::with_text(SdkErrorKind::WorkflowRun, fmt::format("boundary: {}", error.what()));
  }
  std::string out;
  json::Writer w(out);
  chat_service::write_chat_message(w, boundary);
  return out;
}

std::string output_styles_reply(Call&) { return dispatch::reply(output_style_rows()); }

std::string retention(Call& call) { return dispatch::reply(read_retention(call.kit)); }

std::string set_retention_reply(Call& call) {
  const auto p = parse_params<RetentionParams>(call.params);
  return dispatch::reply(set_retention(call.kit, p, call.kit.env()));
}

std::string apply_retention_reply(Call& call) {
  return dispatch::reply(apply_retention(call.kit, call.kit.env()));
}

// Names are compared in full and one by one, so the order of rows does not affect matching. A row
// added here reaches both dispatch_chat_sessions and the joined family table.
constexpr dispatch::Method kSessionMethods[] = {
    {"chat.applyRetention", apply_retention_reply},
    {"chat.createSession", create_session},
    {"chat.deleteSession", delete_session},
    {"chat.exportSession", export_session},
    {"chat.history", history},
    {"chat.importSession", import_session},
    {"chat.listSessions", list_sessions},
    {"chat.outputStyles", output_styles_reply},
    {"chat.renameSession", rename_session},
    {"chat.retention", retention},
    {"chat.sessionForAgent", session_for_agent},
    {"chat.setRetention", set_retention_reply},
    {"chat.startFresh", start_fresh},
};

// The session methods, then the chat service's own: one table of whole names for the router
// and the method catalog.
template <size_t A, size_t B>
constexpr std::array<dispatch::Method, A + B> join_methods(const dispatch::Method (&a)[A],
                                                           const dispatch::Method (&b)[B]) {
  // Session rows fill the indexes from 0 and the chat service's rows follow from A: with the
  // thirteen above, its first method lands at index 13.
  std::array<dispatch::Method, A + B> out{};
  for (size_t i = 0; i < A; ++i) out[i] = a[i];
  for (size_t i = 0; i < B; ++i) out[A + i] = b[i];
  return out;
}

constexpr auto kChatMethods = join_methods(kSessionMethods, chat_service::kChatTurnMethods);

}  // namespace

std::span<const ArtifactLabel> output_styles() { return output_style_rows(); }

// Searches the session rows alone; a name not found there goes on with the same call object,
// parameters still unparsed.
std::string dispatch_chat_sessions(dispatch::Call& call) {
  for (const dispatch::Method& method : kSessionMethods) {
    if (method.name == call.method) return method.run(call);
  }
  return chat_service::dispatch_chat_turns(call);
}

// The fallback is the chat service's dispatcher, not dispatch_chat_sessions, so session methods
// are reached here through the joined table. The extern declaration in the header gives this const
// object external linkage.
const dispatch::FamilyTable kChatFamily{
    .name = "chat",
    .json = kChatMethods,
    .json_fallback = chat_service::dispatch_chat_turns,
    .stream = chat_service::kChatStreamMethods,
    .translate = chat_service::translate_chat_error,
};

}  // namespace norva::chat_sessions
