/*
 * Passes a JSON value to the JSON library's typed reader, where the requested type alone selects
 * the accepted shapes; the reader's errors pass through unchanged.
 */
#include "norva-chat-service/src/agents/raw_values.hpp"

#include "norva-json/src/record.hpp"

namespace norva::chat_service {

RawChoice parse_raw_choice(const json::Value& value) {
  return json::read_from_value<RawChoice>(value);
}

RawOperand parse_raw_operand(const json::Value& value) {
  return json::read_from_value<RawOperand>(value);
}

RawRequired parse_raw_required(const json::Value& value) {
  return json::read_from_value<RawRequired>(value);
}

}  // namespace norva::chat_service
