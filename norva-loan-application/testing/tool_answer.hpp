// The answer of one chat tool call as a test compares it: the tool's text, then each of its
// content blocks' text on a line of its own; or "failed: " and the failure's message.
//
// Test code only, header only.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::loan_application::testing {

inline std::string tool_answer(const chat::ToolHandle& tool, std::string_view arguments,
                               const chat::ChatContext& context) {
  try {
    const chat::ToolOutput out = tool->call(json::parse(arguments), context, {});
    std::string text = out.text;
    for (const auto& block : out.blocks) {
      if (const auto* t = std::get_if<inference::TextBlock>(&block)) text += "\n" + t->text;
    }
    return text;
  } catch (const std::exception& e) {
    return std::string("failed: ") + e.what();
  }
}

}  // namespace norva::loan_application::testing
