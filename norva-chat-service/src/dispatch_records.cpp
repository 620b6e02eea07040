/*
 * Defines the tables that tie each record's members to their JSON keys, which the JSON layer uses
 * to read and write them. The pointer parameter of each overload is never used; its type alone
 * selects the table. Each table is built on the first call and the same reference is returned from
 * then on. Most members use the stock handling for their type, but the notebook scope needs its
 * own, because null and an absent key mean different things there.
 */
#include "norva-chat-service/src/dispatch_records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::chat_service {

using json::field;
using json::record;

namespace {

using ScopeIds = std::optional<std::optional<std::vector<std::string>>>;

// notebookIds: null and an array are told apart (an absent key leaves the member none).
const json::Kind* scope_ids_kind() {
  // The functions are, in order, the reader, the writer, the debug text and the test for absence.
  // Each casts its untyped pointer to ScopeIds, so this kind fits only a member of exactly that
  // type. The absence test looks at the outer optional alone: an explicit null counts as present.
  static const json::Kind k{
      [](json::Reader& r, void* out) {
        auto& ids = *static_cast<ScopeIds*>(out);
        if (r.read_null_if_present()) {
          // Emplacing nullopt fills the outer optional with an empty inner one. Assigning nullopt
          // to `ids` would clear the outer one instead and make null look like an absent key.
          ids.emplace(std::nullopt);
          return;
        }
        // An empty array arrives here too and yields a present, empty list, which is not the same
        // as null.
        ids.emplace(json::read<std::vector<std::string>>(r));
      },
      [](json::Writer& w, const void* in) {
        const auto& ids = *static_cast<const ScopeIds*>(in);
        // Both empty states are written as null, so the JSON text alone does not tell them apart;
        // the debug text below does.
        if (ids && *ids) {
          json::kind_of<std::vector<std::string>>().write(w, &**ids);
        } else {
          w.null_value();
        }
      },
      [](std::string& out, const void* in) {
        const auto& ids = *static_cast<const ScopeIds*>(in);
        if (!ids) {
          out += "None";
        } else if (!*ids) {
          out += "Some(None)";
        } else {
          out += "Some(";
          json::kind_of<std::vector<std::string>>().debug(out, &**ids);
          out += ")";
        }
      },
      [](const void* in) { return !static_cast<const ScopeIds*>(in)->has_value(); },
  };
  return &k;
}

}  // namespace

const json::RecordDesc& record_desc(const SendChatParams*) {
  using T = SendChatParams;
  // Initialization of a function-local static runs once even when threads race to it, and
  // NoDestructor keeps the table usable while the process exits.
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "SendChatParams", {field<&T::session_id>("sessionId"), field<&T::agent_key>("agentKey"),
                         field<&T::content>("content")}));
  return *d;
}

const json::RecordDesc& record_desc(const DeliverParams*) {
  using T = DeliverParams;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "DeliverParams", {field<&T::session_id>("sessionId"), field<&T::content>("content")}));
  return *d;
}

const json::RecordDesc& record_desc(const SessionIdParams*) {
  using T = SessionIdParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("SessionIdParams", {field<&T::session_id>("sessionId")}));
  return *d;
}

const json::RecordDesc& record_desc(const MessageParams*) {
  using T = MessageParams;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "MessageParams", {field<&T::session_id>("sessionId"), field<&T::message_id>("messageId")}));
  return *d;
}

const json::RecordDesc& record_desc(const CapabilitiesForAgentParams*) {
  using T = CapabilitiesForAgentParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("CapabilitiesForAgentParams", {field<&T::agent_key>("agentKey")}));
  return *d;
}

const json::RecordDesc& record_desc(const DrainParams*) {
  using T = DrainParams;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "DrainParams", {field<&T::session_id>("sessionId"), field<&T::agent_key>("agentKey")}));
  return *d;
}

const json::RecordDesc& record_desc(const SetNotebookScopeParams*) {
  using T = SetNotebookScopeParams;
  // The explicit kind keeps null apart from absence, on which chat_set_notebook_scope relies: it
  // refuses an absent key but clears the scope on null. This is the one record here that asks for
  // unknown keys to be refused, so a misspelled key is an error and not a silently ignored
  // setting.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("SetNotebookScopeParams",
                {field<&T::session_id>("sessionId"),
                 field<&T::notebook_ids>("notebookIds", json::default_none, scope_ids_kind()),
                 field<&T::pinned>("pinned", json::default_none)},
                json::Strictness::RefuseUnknown));
  return *d;
}

const json::RecordDesc& record_desc(const RunToolParams*) {
  using T = RunToolParams;
  // `defaulted` suits the plain members, which fall back to their type's default value;
  // `default_none` in the other tables is for optional ones.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("RunToolParams",
                {field<&T::session_id>("sessionId"), field<&T::agent_key>("agentKey"),
                 field<&T::tool_name>("toolName"), field<&T::input>("input", json::defaulted),
                 field<&T::label>("label", json::defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const ViewsParams*) {
  using T = ViewsParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ViewsParams", {field<&T::session_id>("sessionId"),
                                field<&T::artifact_id>("artifactId", json::default_none)}));
  return *d;
}

const json::RecordDesc& record_desc(const DrainResult*) {
  using T = DrainResult;
  // No field is given a default here, and the initializers in the struct do not make the keys
  // optional when this record is read.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("DrainResult", {field<&T::turns>("turns"), field<&T::failed>("failed"),
                                field<&T::already_draining>("alreadyDraining")}));
  return *d;
}

}  // namespace norva::chat_service
