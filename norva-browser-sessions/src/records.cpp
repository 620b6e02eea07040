/*
 * Maps the notification parameter structs to their JSON objects, one table of key and member pairs
 * per struct. The pointer argument of each overload is unnamed and unread; its type alone picks
 * the table. A table is built on the first call, kept in a function-local static and handed out by
 * reference after that. Keys are camelCase while members are snake_case, so renaming a member
 * leaves the JSON alone, but changing a key string changes the format. The recording edit is a
 * variant and not a record, so it goes through hand-written read and write functions.
 */
#include "norva-browser-sessions/src/records.hpp"

#include <fmt/format.h>

#include <variant>

#include "norva-browser-sessions/src/recording/codec.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::browser_sessions {

const json::RecordDesc& record_desc(const Reply*) {
  using T = Reply;
  // The language runs this initialiser once even if several threads make the first call together,
  // so callers need no lock. An absent "result" reads as a null value and an absent "error" as no
  // string. The table does not tie either to "ok", so a reader has to look at `ok` first.
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("Reply", {json::field<&T::id>("id"), json::field<&T::ok>("ok"),
                                json::field<&T::result>("result", json::defaulted),
                                json::field<&T::error>("error", json::default_none)}));
  return *d;
}

const json::RecordDesc& record_desc(const Event*) {
  using T = Event;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "Event", {json::field<&T::session_id>("sessionId"), json::field<&T::method>("method"),
                json::field<&T::params>("params", json::defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const SessionRef*) {
  using T = SessionRef;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("SessionRef", {json::field<&T::session_id>("sessionId")}));
  return *d;
}

const json::RecordDesc& record_desc(const CheckRequest*) {
  using T = CheckRequest;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "CheckRequest", {json::field<&T::session_id>("sessionId"), json::field<&T::url>("url"),
                       json::field<&T::kind>("kind")}));
  return *d;
}

const json::RecordDesc& record_desc(const DownloadMeta*) {
  using T = DownloadMeta;
  // Without "urlChain" the chain reads as empty, so code that wants the first or last URL must
  // check for that.
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "DownloadMeta",
      {json::field<&T::session_id>("sessionId"), json::field<&T::mime_type>("mimeType"),
       json::field<&T::suggested_name>("suggestedName"),
       json::field<&T::url_chain>("urlChain", json::defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const DownloadRefused*) {
  using T = DownloadRefused;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "DownloadRefused",
      {json::field<&T::session_id>("sessionId"), json::field<&T::reason>("reason")}));
  return *d;
}

const json::RecordDesc& record_desc(const EmitRecording*) {
  using T = EmitRecording;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("EmitRecording", {json::field<&T::recording>("recording")}));
  return *d;
}

const json::RecordDesc& record_desc(const NamedScript*) {
  using T = NamedScript;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "NamedScript", {json::field<&T::script>("script"), json::field<&T::name>("name")}));
  return *d;
}

const json::RecordDesc& record_desc(const ScriptRef*) {
  using T = ScriptRef;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("ScriptRef", {json::field<&T::script>("script")}));
  return *d;
}

const json::RecordDesc& record_desc(const StartRecording*) {
  using T = StartRecording;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("StartRecording", {json::field<&T::url>("url")}));
  return *d;
}

const json::RecordDesc& record_desc(const RecordFrom*) {
  using T = RecordFrom;
  // The presence argument of "fromIndex" is spelled out because the kind that replaces the default
  // one for the number follows it by position. With index 0 no step lies before it, so nothing is
  // replayed. Absent "values" read as an empty map.
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "RecordFrom", {json::field<&T::recording>("recording"),
                     json::field<&T::from_index>("fromIndex", json::required, &json::kind_usize()),
                     json::field<&T::values>("values", json::defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const RecordingRef*) {
  using T = RecordingRef;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("RecordingRef", {json::field<&T::recording_id>("recordingId")}));
  return *d;
}

const json::RecordDesc& record_desc(const AnswerDomain*) {
  using T = AnswerDomain;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "AnswerDomain",
      {json::field<&T::recording_id>("recordingId"), json::field<&T::approve>("approve")}));
  return *d;
}

namespace {

// The edit tagged by its "kind" first, then its fields.
std::string edit_json(const RecordingEdit& edit) {
  // Indexed by the variant's `index()`, so the order must match the alternatives of RecordingEdit.
  // An alternative added there without a tag here would read past the end of the array.
  static constexpr const char* kKinds[] = {"label", "param", "remove", "confirm_nth"};
  const std::string fields =
      std::visit([](const auto& alternative) { return json::to_json(alternative); }, edit);
  // The doubled brace is fmt's escape for a single one. The object stays open here and is closed
  // at the return.
  std::string out = fmt::format(R"({{"kind":"{}")", kKinds[edit.index()]);
  // Splices the members in without their outer braces: {"a":1} has 7 characters, so substr(1, 5)
  // keeps "a":1 and a label edit ends as {"kind":"label","a":1}. An alternative without fields
  // gives {} of size 2 and adds no comma.
  if (fields.size() > 2) out += "," + fields.substr(1, fields.size() - 2);
  return out + "}";
}

// The callbacks get untyped pointers and cast them to RecordingEdit, so this kind may only be
// attached to a member of exactly that type; the compiler cannot catch a mismatch. It is static
// because the table takes its address.
const json::Kind& edit_kind() {
  static const json::Kind k{
      [](json::Reader& r, void* out) {
        *static_cast<RecordingEdit*>(out) = read_recording_edit(r);
      },
      [](json::Writer& w, const void* in) {
        // The text is already JSON, so it goes in raw; written as a string value it would be
        // quoted and escaped.
        w.raw_value(edit_json(*static_cast<const RecordingEdit*>(in)));
      },
      [](std::string& out, const void* in) {
        out += edit_json(*static_cast<const RecordingEdit*>(in));
      },
      [](const void*) { return false; },
  };
  return k;
}

}  // namespace

const json::RecordDesc& record_desc(const EditRecording*) {
  using T = EditRecording;
  // `edit` names its kind explicitly so that the "kind" tag is written and read with the fields of
  // the chosen alternative.
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "EditRecording", {json::field<&T::recording_id>("recordingId"),
                        json::field<&T::edit>("edit", json::required, &edit_kind())}));
  return *d;
}

const json::RecordDesc& record_desc(const StopRecording*) {
  using T = StopRecording;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "StopRecording",
      {json::field<&T::recording_id>("recordingId"), json::field<&T::name>("name")}));
  return *d;
}

const json::RecordDesc& record_desc(const RecipeRef*) {
  using T = RecipeRef;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("RecipeRef", {json::field<&T::recipe_key>("recipeKey")}));
  return *d;
}

const json::RecordDesc& record_desc(const SaveRecipe*) {
  using T = SaveRecipe;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "SaveRecipe", {json::field<&T::script>("script"), json::field<&T::name>("name"),
                     json::field<&T::recipe_key>("recipeKey")}));
  return *d;
}

const json::RecordDesc& record_desc(const SaveEdit*) {
  using T = SaveEdit;
  // The base version is carried as text like the other five members, so nothing here checks that
  // it is a number.
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "SaveEdit",
      {json::field<&T::script>("script"), json::field<&T::name>("name"),
       json::field<&T::recipe_key>("recipeKey"), json::field<&T::institution_id>("institutionId"),
       json::field<&T::product_key>("productKey"), json::field<&T::base_version>("baseVersion")}));
  return *d;
}

const json::RecordDesc& record_desc(const TestRun*) {
  using T = TestRun;
  // Absent "params" read as an empty map. Unlike the values of RecordFrom, this map has no
  // transparent comparator, so a lookup needs a std::string key.
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "TestRun",
      {json::field<&T::script>("script"), json::field<&T::params>("params", json::defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const BuilderFix*) {
  using T = BuilderFix;
  // This record is passed whole to build_repair_proposal. It has no recipe key, since that flow
  // works on a draft and uses the key "draft"; "runId" names the failed run whose evidence is
  // gathered.
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "BuilderFix", {json::field<&T::notebook_id>("notebookId"), json::field<&T::run_id>("runId"),
                     json::field<&T::script>("script"), json::field<&T::name>("name")}));
  return *d;
}

}  // namespace norva::browser_sessions
