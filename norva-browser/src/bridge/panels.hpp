// The panels the browser host shows the person running a recipe (ask, review, hand-off): the
// requests the engine writes and the answers it reads back.
//
// A request is written as a JSON object with its keys in byte order (`imagePngBase64` and
// `subtitle` as null when absent, `error` left out when absent). An answer is read from the
// reply's result: an object ({"choice": ..., "value": ...}, other keys ignored), an array
// ([choice, value], the second element optional) or nothing else; a choice is one of the
// record's names, or an object with that one name as its key and null as its value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::browser {

struct AskPanelRequest {
  std::string prompt;
  std::optional<std::string> image_png_base64;  // a PNG picture in standard Base64
};

struct ReviewPanelRequest {
  std::string title;
  std::optional<std::string> subtitle;
  bool require_note = false;
};

struct HandOffFieldValue {
  std::string label;
  std::string value;
};

struct HandOffPanelRequest {
  std::string prompt;
  std::vector<HandOffFieldValue> fields;
  bool filled = false;
  std::optional<std::string> error;
};

json::Value panel_request_value(const AskPanelRequest& request);
json::Value panel_request_value(const ReviewPanelRequest& request);
json::Value panel_request_value(const HandOffPanelRequest& request);

enum class AskChoice : uint8_t { Submit, Exit };
enum class ReviewChoice : uint8_t { Accept, Skip, Exit };
enum class HandOffChoice : uint8_t { Fill, Done, Exit };
const json::EnumDesc& enum_desc(const AskChoice*);
const json::EnumDesc& enum_desc(const ReviewChoice*);
const json::EnumDesc& enum_desc(const HandOffChoice*);

struct AskReply {
  AskChoice choice = AskChoice::Submit;
  std::string value;  // empty when absent
};
struct ReviewReply {
  ReviewChoice choice = ReviewChoice::Accept;
  std::string note;  // empty when absent
};
struct HandOffReply {
  HandOffChoice choice = HandOffChoice::Fill;
};
const json::RecordDesc& record_desc(const AskReply*);
const json::RecordDesc& record_desc(const ReviewReply*);
const json::RecordDesc& record_desc(const HandOffReply*);

// The answer read from a panel's result; EngineError "the ask panel answered oddly: {}" (the
// review and hand-off panels likewise) with the reading error's text when it does not read.
AskReply read_ask_reply(const json::Value& result);
ReviewReply read_review_reply(const json::Value& result);
HandOffChoice read_hand_off_reply(const json::Value& result);

}  // namespace norva::browser
