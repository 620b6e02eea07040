/*
 * Translates between the engine's panel types and the JSON exchanged with the browser host.
 * Requests are built by hand as objects, while answers are read through static descriptions of the
 * reply records and their choices. A result that does not fit its description becomes an
 * EngineError naming the panel.
 */
#include "norva-browser/src/bridge/panels.hpp"

#include <fmt/format.h>

#include "norva-browser/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"

namespace norva::browser {

namespace {

// Keeps an absent text in the request as an explicit null, so the key is present either way.
json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// Shared by the three readers; `panel` only fills in the message. Just json::Error is translated,
// and other exceptions pass through unchanged.
template <class T>
T read_answer(const json::Value& result, const char* panel) {
  try {
    return json::read_from_value<T>(result);
  } catch (const json::Error& e) {
    throw EngineError(fmt::format("the {} panel answered oddly: {}", panel, e.message()));
  }
}

}  // namespace

json::Value panel_request_value(const AskPanelRequest& request) {
  return json::Value(json::Value::Object{{"imagePngBase64", text_or_null(request.image_png_base64)},
                                         {"prompt", json::Value(request.prompt)}});
}

json::Value panel_request_value(const ReviewPanelRequest& request) {
  return json::Value(json::Value::Object{{"requireNote", json::Value(request.require_note)},
                                         {"subtitle", text_or_null(request.subtitle)},
                                         {"title", json::Value(request.title)}});
}

json::Value panel_request_value(const HandOffPanelRequest& request) {
  json::Value fields = json::Value::array();
  for (const HandOffFieldValue& field : request.fields) {
    fields.as_array()->push_back(json::Value(json::Value::Object{
        {"label", json::Value(field.label)}, {"value", json::Value(field.value)}}));
  }
  json::Value::Object object{{"fields", std::move(fields)},
                             {"filled", json::Value(request.filled)},
                             {"prompt", json::Value(request.prompt)}};
  // Added only when there is an error, unlike the optional texts of the other requests, which are
  // written as null.
  if (request.error) object.insert_or_assign("error", json::Value(*request.error));
  return json::Value(std::move(object));
}

// The pointer parameter is never read; its type alone selects the overload. The description is
// built once, on the first call, and is then shared. Names are listed in the order of the
// enumerators, here submit for 0 and exit for 1, so a change to the enum must be made in the same
// place here.
const json::EnumDesc& enum_desc(const AskChoice*) {
  static const NoDestructor<json::EnumDesc> d(json::enumeration("AskChoice", {"submit", "exit"}));
  return *d;
}
const json::EnumDesc& enum_desc(const ReviewChoice*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("ReviewChoice", {"accept", "skip", "exit"}));
  return *d;
}
const json::EnumDesc& enum_desc(const HandOffChoice*) {
  static const NoDestructor<json::EnumDesc> d(
      json::enumeration("HandOffChoice", {"fill", "done", "exit"}));
  return *d;
}

// `value` is marked as defaulted, so an answer without it leaves the string empty; `choice`
// carries no such mark.
const json::RecordDesc& record_desc(const AskReply*) {
  using T = AskReply;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "AskReply",
      {json::field<&T::choice>("choice"), json::field<&T::value>("value", json::defaulted)}));
  return *d;
}
const json::RecordDesc& record_desc(const ReviewReply*) {
  using T = ReviewReply;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "ReviewReply",
      {json::field<&T::choice>("choice"), json::field<&T::note>("note", json::defaulted)}));
  return *d;
}
const json::RecordDesc& record_desc(const HandOffReply*) {
  using T = HandOffReply;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("HandOffReply", {json::field<&T::choice>("choice")}));
  return *d;
}

AskReply read_ask_reply(const json::Value& result) { return read_answer<AskReply>(result, "ask"); }
ReviewReply read_review_reply(const json::Value& result) {
  return read_answer<ReviewReply>(result, "review");
}
HandOffChoice read_hand_off_reply(const json::Value& result) {
  // The record exists only for reading; callers get the bare choice, as a hand-off answer has no
  // other field.
  return read_answer<HandOffReply>(result, "hand-off").choice;
}

}  // namespace norva::browser
