/*
 * Answers the chat methods by name. The dispatcher finds the handler, which parses the parameters
 * into a record, calls the outbox, delivery, log or session functions, and returns the reply as
 * JSON text; failures leave as exceptions and are never encoded in a reply here. Changing the
 * notebook scope is the one handler with several dependent steps: it checks the request, runs the
 * pinning tool, writes the scope under a process-wide lock, and answers from what is then stored.
 */
#include "norva-chat-service/src/family.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/chat_errors.hpp"
#include "norva-chat-service/src/delivery.hpp"
#include "norva-chat-service/src/dispatch_records.hpp"
#include "norva-chat-service/src/interaction_log.hpp"
#include "norva-chat-service/src/outbox.hpp"
#include "norva-chat-service/src/registry.hpp"
#include "norva-chat-service/src/session_settings.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_service {

namespace {

// The fifteen methods of the chat service; those without a handler are not built yet.
constexpr std::array<std::string_view, 15> kChatServiceMethods = {
    "chat.send",
    "chat.deliver",
    "chat.cancel",
    "chat.outbox",
    "chat.unsend",
    "chat.requeue",
    "chat.attach",
    "chat.runTool",
    "chat.toolsForAgent",
    "chat.quickToolsForAgent",
    "chat.capabilitiesForAgent",
    "chat.views",
    "chat.interactionLog",
    "chat.notebookScope",
    "chat.setNotebookScope",
};

// {"<key>": <flag>}
std::string flag_reply(std::string_view key, bool value) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key(key);
  w.bool_value(value);
  w.end_object();
  return out;
}

std::string scope_reply(const SessionView& view) {
  return notebook_scope_json(
      make_notebook_scope_reply(view.session_id, view.scope, view.selected_source));
}

// Runs the kit's select_source_notebook for the conversation, outside any turn, over a host
// restricted to the scope being set (none when it is being cleared): the pinned notebook becomes
// the conversation's stored source selection. A refusal of the tool fails with NotebookScope and
// its text with causes.
void pin_source_notebook(sdk::NorvaKit& kit, std::string_view session_id,
                         const std::optional<std::vector<std::string>>& scope,
                         const std::string& pinned) {
  const KitToolSource tools = kit_tool_source(kit);
  // An empty factory and a factory that returns no tool both end in the same "not built" error
  // below.
  const chat::ToolHandle tool =
      tools.make ? tools.make("select_source_notebook", chat::ToolVariant::Standard) : nullptr;
  if (!tool) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::NotebookScope,
                                   std::string(kNotebookToolsNotBuilt));
  }
  std::optional<SessionScope> session_scope;
  // An empty list still produces a restriction, to no notebooks; only a cleared scope leaves the
  // host without one.
  if (scope) session_scope = SessionScope{std::string(session_id), *scope};
  // The kit outlives the call; the host borrows it.
  const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), &kit);
  const std::shared_ptr<chat::ChatHost> host =
      chat_host::make_kit_host(borrowed, nullptr, host_conversation_scope(session_scope));
  chat::ChatContext context = new_tool_context(*host, session_id, "");
  // Has to be set before the call, since the tool receives its context there.
  context.direct_run = true;
  json::Value input = json::Value::object();
  input["notebookId"] = json::Value(pinned);
  try {
    // The tool's output is dropped: what matters is the selection it stores, and returning without
    // an exception is the sign of success.
    tool->call(std::move(input), context, {});
  } catch (const std::exception& e) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::NotebookScope, chain_text(e));
  }
}

}  // namespace

Mutex& notebook_scope_lock() {
  // Built on first use and never destroyed, so a thread still running at process exit can lock it.
  static NoDestructor<Mutex> lock;
  return *lock;
}

std::string dispatch_chat_turns(dispatch::Call& call) {
  // A name must be in both the list and the handler table, so a new method has to be added to
  // each; missing from either, it answers as unknown. "chat.run" is in neither, as it belongs to
  // the stream table, and so fails here.
  if (std::find(kChatServiceMethods.begin(), kChatServiceMethods.end(), call.method) !=
      kChatServiceMethods.end()) {
    for (const dispatch::Method& method : kChatTurnMethods) {
      if (method.name == call.method) return method.run(call);
    }
  }
  throw dispatch::CallFailure::unknown_method(call.method);
}

std::string chat_deliver(dispatch::Call& call) {
  const auto params = json::parse_params<DeliverParams>(call.params);
  // This only puts the message in the outbox. No turn starts here; the reply describes the queued
  // message.
  const QueuedMessage message =
      queue_message(call.kit, params.session_id, params.content, call.kit.env());
  std::string out;
  json::Writer w(out);
  write_queued_message(w, message);
  return out;
}

std::string chat_send(dispatch::Call& call) {
  const auto params = json::parse_params<SendChatParams>(call.params);
  // The sink must be a real callable, because calling an empty std::function throws.
  const chat::ChatEventSink discard = [](chat::ChatEvent) {};
  // Uses the default runner and blocks this thread until the turn ends. A failed turn throws, so
  // no result is serialized for it.
  return json::to_json(deliver_turn(TurnInput::typed(params.content), call.kit, params.session_id,
                                    params.agent_key, discard, nullptr));
}

std::string chat_interaction_log(dispatch::Call& call) {
  const auto params = json::parse_params<SessionIdParams>(call.params);
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const json::Value& entry : read_interaction_log(call.kit, params.session_id)) w.value(entry);
  w.end_array();
  return out;
}

std::string chat_cancel(dispatch::Call& call) {
  const auto params = json::parse_params<SessionIdParams>(call.params);
  // A false flag is an ordinary reply, not an error. This handler does not check that the session
  // exists.
  return flag_reply("cancelled", cancel_running_turn(params.session_id));
}

std::string chat_outbox(dispatch::Call& call) {
  const auto params = json::parse_params<SessionIdParams>(call.params);
  // The rows and the draining flag are read one after the other, not as one snapshot, so a drain
  // may start or end between the two reads.
  const std::vector<QueuedMessage> messages = load_chat_rows(call.kit, params.session_id);
  const bool draining = is_session_draining(params.session_id);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("draining");
  w.bool_value(draining);
  w.key("messages");
  w.begin_array();
  for (const QueuedMessage& message : messages) {
    // Members in ascending key order, as every object this family builds as a value.
    w.begin_object();
    w.key("createdAt");
    w.string_value(message.created_at);
    w.key("delivery");
    w.string_value(message.delivery);
    w.key("id");
    w.string_value(message.id);
    w.key("text");
    w.string_value(message.text);
    w.key("turn");
    w.i64_value(message.turn);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

std::string chat_unsend(dispatch::Call& call) {
  const auto params = json::parse_params<MessageParams>(call.params);
  return flag_reply("removed", unsend_message(call.kit, params.session_id, params.message_id));
}

std::string chat_requeue(dispatch::Call& call) {
  const auto params = json::parse_params<MessageParams>(call.params);
  return flag_reply("queued", requeue_message(call.kit, params.session_id, params.message_id));
}

std::string chat_notebook_scope(dispatch::Call& call) {
  const auto params = json::parse_params<SessionIdParams>(call.params);
  return scope_reply(open_chat_session(call.kit, params.session_id));
}

std::string chat_set_notebook_scope(dispatch::Call& call) {
  const auto params = json::parse_params<SetNotebookScopeParams>(call.params);
  // Tests the outer optional only: the key was absent. Refusing it here, before anything is
  // touched, keeps a forgotten key from being taken as a request to clear the scope.
  if (!params.notebook_ids) {
    throw dispatch::CallFailure::message(std::string(kNotebookIdsRequired));
  }
  // Called for its exception; the stored scope it returns is not needed. Coming before the tool
  // run and the write, it makes an unknown session fail with nothing changed.
  require_chat_session(call.kit, params.session_id);
  std::optional<std::vector<std::string>> scope;
  // For null, `scope` stays none, which is what the write below stores to clear it.
  if (*params.notebook_ids) scope = normalize_notebook_scope(**params.notebook_ids);
  if (params.pinned) {
    // The pinned id is compared with the normalized list. With notebookIds ["a", "b"], pinning "c"
    // fails here; with null there is no list to check against and "c" goes on to the tool.
    if (scope && std::find(scope->begin(), scope->end(), *params.pinned) == scope->end()) {
      throw sdk::SdkError::with_text(
          sdk::SdkErrorKind::NotebookScope,
          fmt::format("pinned notebook \"{}\" is not in notebookIds", *params.pinned));
    }
    // Runs before the lock is taken, so other conversations do not wait for a tool call. If it
    // throws, the stored scope is still the old one.
    pin_source_notebook(call.kit, params.session_id, scope, *params.pinned);
  }
  {
    // The block releases the lock before the reply is read. The session handle is declared after
    // the lock and is therefore destroyed while the lock is still held.
    const MutexLock lock(notebook_scope_lock());
    notebook_file::NotebookDb session =
        notebooks::resolve_notebook_ref(call.kit, params.session_id);
    notebooks::set_notebook_scope(session, scope, call.kit.env());
  }
  // Reads the conversation again so that the reply shows stored values. If the new scope is ["a"],
  // nothing was pinned and the earlier selection was "b", the reply reports no selected source.
  return scope_reply(open_chat_session(call.kit, params.session_id));
}

}  // namespace norva::chat_service
