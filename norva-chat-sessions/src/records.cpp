/*
 * Describes how the chat session records map to JSON, binding each member to its key. The
 * overloads are told apart by the pointer type alone; the pointer is unnamed and never read. Each
 * descriptor is built on the first call, once even when threads race, and the same object is
 * returned from then on without ever being destroyed.
 */
#include "norva-chat-sessions/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::chat_sessions {

using json::field;
using json::record;

const json::RecordDesc& record_desc(const CreateChatSessionParams*) {
  using T = CreateChatSessionParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("CreateChatSessionParams", {field<&T::title>("title")}));
  return *d;
}

const json::RecordDesc& record_desc(const RenameChatSessionParams*) {
  using T = RenameChatSessionParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("RenameChatSessionParams", {field<&T::id>("id"), field<&T::title>("title")}));
  return *d;
}

const json::RecordDesc& record_desc(const DeleteChatSessionParams*) {
  using T = DeleteChatSessionParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("DeleteChatSessionParams", {field<&T::id>("id")}));
  return *d;
}

const json::RecordDesc& record_desc(const ExportChatSessionParams*) {
  using T = ExportChatSessionParams;
  // The key strings are the wire format: changing "destPath" breaks callers, while renaming
  // dest_path does not.
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "ExportChatSessionParams", {field<&T::id>("id"), field<&T::dest_path>("destPath")}));
  return *d;
}

const json::RecordDesc& record_desc(const ImportChatSessionParams*) {
  using T = ImportChatSessionParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ImportChatSessionParams", {field<&T::file_path>("filePath")}));
  return *d;
}

const json::RecordDesc& record_desc(const SessionForAgentParams*) {
  using T = SessionForAgentParams;
  // autoCompact may be left out; session_for_agent then reads it as false.
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "SessionForAgentParams", {field<&T::agent_key>("agentKey"), field<&T::title>("title"),
                                field<&T::auto_compact>("autoCompact", json::optional)}));
  return *d;
}

const json::EnumDesc& enum_desc(const ChatHistoryMode*) {
  // The names stand without their enumerators, so their order has to follow the enum's.
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("ChatHistoryMode", {"chat", "voice"}));
  return *d;
}

const json::RecordDesc& record_desc(const ChatHistoryParams*) {
  using T = ChatHistoryParams;
  // Serves both chat.history and chat.startFresh. A missing mode stays empty, which the first
  // takes as no filter and the second as both modes.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ChatHistoryParams",
                {field<&T::session_id>("sessionId"), field<&T::mode>("mode", json::default_none)}));
  return *d;
}

const json::RecordDesc& record_desc(const RetentionParams*) {
  using T = RetentionParams;
  // Either limit may be missing and is then none, so a caller can send one without the other.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("RetentionParams", {field<&T::days>("days", json::default_none),
                                    field<&T::episodes>("episodes", json::default_none)}));
  return *d;
}

const json::RecordDesc& record_desc(const ChatRetention*) {
  using T = ChatRetention;
  // Uses the same two keys as the parameters, but without the default for a missing one.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ChatRetention", {field<&T::days>("days"), field<&T::episodes>("episodes")}));
  return *d;
}

const json::RecordDesc& record_desc(const ArtifactLabel*) {
  using T = ArtifactLabel;
  // The shape of one chat.outputStyles row; the references are a list because a type may have
  // none, one or several.
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "ArtifactLabel", {field<&T::artifact_type>("artifactType"), field<&T::label>("label"),
                        field<&T::sublabel_refs>("sublabelRefs")}));
  return *d;
}

}  // namespace norva::chat_sessions
