/*
 * Supplies the JSON descriptors that give each unit enumeration its wire names. Every overload
 * builds its descriptor once, in a function-local static, and returns a reference to that same
 * object on later calls. A descriptor is made from a type name and a list of strings only, so
 * position is the one link between a wire name and an enumerator, and each list has to keep the
 * declaration order of its enumeration.
 */
#include "norva-sdk/src/wire_enums.hpp"

#include "norva-error/src/no_destructor.hpp"

namespace norva::sdk {

// The pointer parameter is unnamed and never read; its type alone selects the overload. Here
// "tool-use" stands third, as ToolUse does in the enumeration.
const json::EnumDesc& enum_desc(const WorkflowMessageRole*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("WorkflowMessageRole", {"user", "assistant", "tool-use", "tool-result"}));
  return *d;
}
const json::EnumDesc& enum_desc(const WorkflowRunStatus*) {
  static const norva::NoDestructor<json::EnumDesc> d(json::enumeration(
      "WorkflowRunStatus", {"pending", "running", "paused", "completed", "error", "cancelled"}));
  return *d;
}
const json::EnumDesc& enum_desc(const SeamMerge*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("SeamMerge", {"continuity", "label-equality"}));
  return *d;
}
const json::EnumDesc& enum_desc(const PackageStatus*) {
  static const norva::NoDestructor<json::EnumDesc> d(json::enumeration(
      "PackageStatus", {"staging", "analyzing", "analyzed", "processing", "completed", "error"}));
  return *d;
}
const json::EnumDesc& enum_desc(const ChatHistoryMode*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("ChatHistoryMode", {"chat", "voice"}));
  return *d;
}
const json::EnumDesc& enum_desc(const ProcessingStatus*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("ProcessingStatus", {"pending", "processing", "ready", "error"}));
  return *d;
}
const json::EnumDesc& enum_desc(const MembershipKind*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("MembershipKind", {"unknown", "existing", "joining"}));
  return *d;
}
const json::EnumDesc& enum_desc(const ConsentDecision*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("ConsentDecision", {"accepted", "declined"}));
  return *d;
}
const json::EnumDesc& enum_desc(const TurnMode*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("TurnMode", {"detected", "manual"}));
  return *d;
}
const json::EnumDesc& enum_desc(const ArtifactProvenance*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("ArtifactProvenance", {"source", "derived", "authored", "system"}));
  return *d;
}
// These names are in camel case, unlike the hyphenated "label-equality" above; the spelling is
// part of the wire format and must not be evened out.
const json::EnumDesc& enum_desc(const BrowserResourceType*) {
  static const norva::NoDestructor<json::EnumDesc> d(json::enumeration(
      "BrowserResourceType", {"mainFrame", "subFrame", "download", "subresource"}));
  return *d;
}

}  // namespace norva::sdk
