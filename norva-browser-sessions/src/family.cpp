/*
 * Answers the "browser." calls: a handler typically parses the call's params into a record, passes
 * it to the browser registry or to the recording and builder functions, and returns JSON text. The
 * handlers for replies, events, downloads and policy checks share the registry that
 * browser_registry gives for the call's kit. The recording and builder handlers pass the kit
 * itself on where they need it. The tables at the end tie call names to handlers and lanes, and
 * kBrowserFamily joins them with the error translation, so handlers let exceptions through instead
 * of catching them.
 */
#include "norva-browser-sessions/src/family.hpp"

#include <string>
#include <utility>

#include "norva-browser-sessions/src/builder/operations.hpp"
#include "norva-browser-sessions/src/builder/recipes.hpp"
#include "norva-browser-sessions/src/recording/codec.hpp"
#include "norva-browser-sessions/src/recording/edits.hpp"
#include "norva-browser-sessions/src/recording/sessions.hpp"
#include "norva-browser-sessions/src/records.hpp"
#include "norva-browser-sessions/src/state.hpp"
#include "norva-browser/src/error.hpp"
#include "norva-browser/src/runtime.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::browser_sessions {

namespace {

// The JSON text returned by handlers that only acknowledge a delivery.
constexpr const char* kTrue = "true";

// `ok` alone decides which kind of answer is delivered: a result sent along with a failed reply is
// ignored, and a failure without a text gets the fixed one. The reply's id goes with the answer
// into the registry.
std::string reply(dispatch::Call& call) {
  Reply params = json::parse_params<Reply>(call.params);
  browser::HostAnswer answer = params.ok ? browser::HostAnswer::value(std::move(params.result))
                                         : browser::HostAnswer::failure(params.error.value_or(
                                               "the browser host reported an error"));
  browser::deliver_browser_reply(*browser_registry(call.kit), params.id, std::move(answer));
  return kTrue;
}

// Passes the event on under its session id. The handler does no ordering itself; that comes from
// the lane given in kJsonMethods.
std::string event(dispatch::Call& call) {
  Event params = json::parse_params<Event>(call.params);
  browser::deliver_browser_event(*browser_registry(call.kit), params.session_id, params.method,
                                 std::move(params.params));
  return kTrue;
}

// Answers the JSON null, not an error, when no download is armed for the session.
std::string armed(dispatch::Call& call) {
  const auto params = json::parse_params<SessionRef>(call.params);
  const std::optional<browser::DownloadExpectation> expectation =
      browser::armed_download(*browser_registry(call.kit), params.session_id);
  return expectation ? json::to_json(*expectation) : "null";
}

// Decides whether a session's policy permits a URL. An unknown session is answered with an
// ordinary refusal, so the caller gets a PolicyDecision in both cases and needs no separate error
// path.
std::string check_request(dispatch::Call& call) {
  CheckRequest params = json::parse_params<CheckRequest>(call.params);
  const std::shared_ptr<browser::SessionLink> link =
      browser::find_browser_session(*browser_registry(call.kit), params.session_id);
  // Must come before the policy is read through `link`, which is null for an unknown session.
  if (!link) {
    return json::to_json(browser::PolicyDecision::refuse("no such browser session"));
  }
  // The check is run on the engine runtime, and run hands back its decision here. `link` is a
  // shared pointer held by this function, so the session link outlives the check.
  const browser::PolicyDecision decision = browser::EngineRuntime::get().run(
      browser::check_navigation_url(link->policy(), std::move(params.url), params.kind));
  return json::to_json(decision);
}

// The shared last step of both download handlers: a refusal and a finished file each convert to a
// DownloadDelivery and take the same route through the engine runtime. The arguments are taken by
// value so they can be moved into the delivery.
void deliver(dispatch::Call& call, std::string session_id, browser::DownloadDelivery delivery) {
  browser::EngineRuntime::get().run(browser::deliver_download(
      browser_registry(call.kit), std::move(session_id), std::move(delivery)));
}

// Sends the host's reason down the path a finished file would take, in place of the file.
std::string download_refused(dispatch::Call& call) {
  DownloadRefused params = json::parse_params<DownloadRefused>(call.params);
  deliver(call, std::move(params.session_id),
          browser::HostDownloadRefusal{std::move(params.reason)});
  return kTrue;
}

// The params carry only the description of the file; its content arrives as the call's payload.
std::string download(dispatch::Call& call) {
  DownloadMeta params = json::parse_params<DownloadMeta>(call.params);
  browser::HostDownload file;
  // take() moves the bytes out of the payload, so they can be read only once. With no payload the
  // bytes stay as default-constructed and the delivery still goes ahead.
  if (call.payload != nullptr) file.bytes = call.payload->take();
  file.mime_type = std::move(params.mime_type);
  file.suggested_name = std::move(params.suggested_name);
  file.url_chain = std::move(params.url_chain);
  deliver(call, std::move(params.session_id), std::move(file));
  return kTrue;
}

// The two words are JSON booleans as text. This handler reads no params.
std::string available(dispatch::Call& call) {
  return browser_available(call.kit) ? "true" : "false";
}

std::string emit_recording_method(dispatch::Call& call) {
  EmitRecording params = json::parse_params<EmitRecording>(call.params);
  return json::to_json(emit_recording(std::move(params.recording)));
}

std::string script_to_recording(dispatch::Call& call) {
  const NamedScript params = json::parse_params<NamedScript>(call.params);
  // The date keeps its dashes, as in "2026-12-15", unlike the dotted stamp of
  // recording_date_stamp. It comes from the kit's environment clock, not directly from the system
  // clock.
  const std::string today = platform::format_rfc3339_utc(call.kit.env().now()).substr(0, 10);
  return json::to_json(recipe_to_recording(params.script, params.name, today));
}

// script_declarations already gives JSON text, so it is returned as it is; serialising it again
// would turn the object into a quoted string.
std::string script_declarations_method(dispatch::Call& call) {
  const ScriptRef params = json::parse_params<ScriptRef>(call.params);
  return script_declarations(params.script);
}

std::string start_recording_method(dispatch::Call& call) {
  const StartRecording params = json::parse_params<StartRecording>(call.params);
  return json::to_json(start_recording(call.kit, params.url));
}

std::string start_recording_from_method(dispatch::Call& call) {
  RecordFrom params = json::parse_params<RecordFrom>(call.params);
  return json::to_json(start_recording_from(call.kit, std::move(params)));
}

std::string recording_state_method(dispatch::Call& call) {
  const RecordingRef params = json::parse_params<RecordingRef>(call.params);
  return json::to_json(recording_state(call.kit, params.recording_id));
}

std::string answer_domain_method(dispatch::Call& call) {
  const AnswerDomain params = json::parse_params<AnswerDomain>(call.params);
  return json::to_json(answer_domain(call.kit, params.recording_id, params.approve));
}

std::string edit_recording_method(dispatch::Call& call) {
  const EditRecording params = json::parse_params<EditRecording>(call.params);
  return json::to_json(edit_recording(call.kit, params.recording_id, params.edit));
}

std::string stop_recording_method(dispatch::Call& call) {
  StopRecording params = json::parse_params<StopRecording>(call.params);
  return json::to_json(stop_recording(call.kit, params.recording_id, std::move(params.name)));
}

// The params are parsed before save_recipe is entered, so a malformed request throws with nothing
// published. The same holds for the edit below.
std::string save_recipe_method(dispatch::Call& call) {
  return json::to_json(save_recipe(call.kit, json::parse_params<SaveRecipe>(call.params)));
}

std::string save_recipe_edit_method(dispatch::Call& call) {
  return json::to_json(save_recipe_edit(call.kit, json::parse_params<SaveEdit>(call.params)));
}

// The result is finished JSON text and is not serialised again; recipe_declarations_method and
// test_run_method do the same.
std::string open_recipe_method(dispatch::Call& call) {
  return open_recipe(call.kit, json::parse_params<RecipeRef>(call.params));
}

std::string recipe_declarations_method(dispatch::Call& call) {
  return recipe_declarations(call.kit, json::parse_params<RecipeRef>(call.params));
}

std::string test_run_method(dispatch::Call& call) {
  return test_run(call.kit, json::parse_params<TestRun>(call.params));
}

// The proposal goes through its own serialiser here, not through json::to_json as the other
// records do.
std::string propose_builder_fix_method(dispatch::Call& call) {
  return serialize_builder_fix(
      propose_builder_fix(call.kit, json::parse_params<BuilderFix>(call.params)));
}

// The mapping used by kBrowserFamily's translation for EngineError. The exception pointer stays
// unnamed because the error object alone is enough.
sdk::SdkError engine_failure(const browser::EngineError& error, const std::exception_ptr&) {
  return automation_error(error);
}

// For the host calls that need no place in the ordered stream of replies and events.
constexpr auto kHost = dispatch::Lane::Host;
// Page events reach the recorder and the page state in the order the browser sent them.
constexpr auto kInOrder = dispatch::Lane::HostInOrder;

// Replies share the ordered lane with events, so a reply keeps its place among the events around
// it. Rows without a lane take the default of dispatch::Method. The names are what callers send,
// so renaming one breaks them.
constexpr dispatch::Method kJsonMethods[] = {
    {"browser.reply", reply, kInOrder},
    {"browser.event", event, kInOrder},
    {"browser.armed", armed, kHost},
    {"browser.checkRequest", check_request, kHost},
    {"browser.downloadRefused", download_refused, kHost},
    {"browser.available", available},
    {"browser.emitRecording", emit_recording_method},
    {"browser.scriptToRecording", script_to_recording},
    {"browser.scriptDeclarations", script_declarations_method},
    {"browser.startRecording", start_recording_method},
    {"browser.recordingState", recording_state_method},
    {"browser.answerDomain", answer_domain_method},
    {"browser.editRecording", edit_recording_method},
    {"browser.stopRecording", stop_recording_method},
    {"browser.startRecordingFrom", start_recording_from_method},
    {"browser.saveRecipe", save_recipe_method},
    {"browser.saveRecipeEdit", save_recipe_edit_method},
    {"browser.openRecipe", open_recipe_method},
    {"browser.recipeDeclarations", recipe_declarations_method},
    {"browser.proposeBuilderFix", propose_builder_fix_method},
    {"browser.testRun", test_run_method},
};

// Kept apart from the JSON table because its handler also reads call.payload.
constexpr dispatch::Method kWithBytesMethods[] = {
    {"browser.download", download, kHost},
};

}  // namespace

// An EngineError thrown anywhere below a handler, such as "the recipe does not parse", reaches the
// caller through engine_failure; a NotebookDbError is wrapped as a Store error. A new error type
// that needs its own kind must be added to this list.
const dispatch::FamilyTable kBrowserFamily{
    .name = "browser",
    .json = kJsonMethods,
    .with_bytes = kWithBytesMethods,
    .translate = dispatch::translate_errors<
        dispatch::Maps<browser::EngineError, engine_failure>,
        dispatch::Wraps<notebook_file::NotebookDbError, sdk::SdkErrorKind::Store>>,
};

}  // namespace norva::browser_sessions
