// Tools for the tests of an agent's tool set, quick tools and capability cards: a tool with any
// requirement, quick-tool forms, input schema, sensitive inputs and showcase, form texts in the
// form-schema format, and a registry that reads forms with the standard reader.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat_service::testing {

inline json::Value jv(std::string_view text) { return json::parse(text); }

class FormTool final : public chat::Tool {
 public:
  explicit FormTool(std::string tool_name, chat::ToolRequirement req = chat::NoRequirement{})
      : name(std::move(tool_name)), requirement(std::move(req)) {}

  const chat::ToolRequirement& requirements() const override { return requirement; }
  std::vector<std::string> forms() const override { return form_texts; }
  std::optional<std::string> settings_panel() const override { return panel; }
  std::vector<std::string> sensitive_inputs() const override { return sensitive; }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{name, "test tool " + name, schema};
  }
  chat::ToolOutput call(json::Value, const chat::ChatContext&, std::stop_token) const override {
    return chat::ToolOutput::plain("ok");
  }
  std::optional<chat::ToolShowcase> showcase() const override { return shown; }
  bool typed_chat_only() const override { return typed_only; }

  std::string name;
  chat::ToolRequirement requirement;
  std::vector<std::string> form_texts;
  std::optional<std::string> panel;
  std::vector<std::string> sensitive;
  json::Value schema = json::parse(R"({"type":"object","properties":{}})");
  std::optional<chat::ToolShowcase> shown;
  bool typed_only = false;
};

inline std::shared_ptr<FormTool> form_tool(std::string name,
                                           chat::ToolRequirement req = chat::NoRequirement{}) {
  return std::make_shared<FormTool>(std::move(name), std::move(req));
}

// A quick-tool form of `tool`: its key, label, the fields' JSON (without brackets) and further
// members (each followed by a comma).
inline std::string form_text(std::string_view tool, std::string_view key, std::string_view label,
                             std::string_view fields, std::string_view extra = "") {
  return fmt::format(
      R"({{"$schema": "../../norva-forms/form-schema.schema.json", "format": 1, "key": "{}",)"
      R"( "version": 1, "label": "{}", "icon": "bolt", "placements": ["quick-tool"],)"
      R"( "binding": {{"tool": "{}"}}, {} "fields": [{}]}})",
      key, label, tool, extra, fields);
}

// A registry that reads quick-tool forms with the standard reader, holding `tools` in order.
inline chat::ToolRegistry registry_of(const std::vector<chat::ToolHandle>& tools) {
  chat::ToolRegistry registry(chat::form_schema_reader());
  for (const chat::ToolHandle& tool : tools) registry.insert(tool);
  return registry;
}

inline chat::QuickToolArrangement chip(std::string tool, std::string label) {
  chat::QuickToolArrangement c;
  c.tool = std::move(tool);
  c.label = std::move(label);
  return c;
}

inline std::vector<std::string> labels_of(const std::vector<chat::QuickToolArrangement>& chips) {
  std::vector<std::string> out;
  for (const auto& c : chips) out.push_back(c.tool + "/" + c.label + (c.default_on ? "*" : ""));
  return out;
}

}  // namespace norva::chat_service::testing
