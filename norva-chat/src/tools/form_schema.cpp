#include "norva-chat/src/tools/form_schema.hpp"

#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"

namespace norva::chat {

namespace {

bool is_tax_id_type(const json::Value* v) {
  const auto* s = v ? v->as_string() : nullptr;
  if (!s) return false;
  std::string lowered(json::trim_unicode(*s));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered == "tax-id";
}

std::optional<std::string> sensitive_field_key(const json::Value& field) {
  if (!field.is_object()) return std::nullopt;
  const json::Value* flag = field.find("sensitive");
  const bool flagged = flag && flag->as_bool() != std::optional<bool>(false);
  const bool sensitive =
      flagged || is_tax_id_type(field.find("type")) || is_tax_id_type(field.find("parent"));
  if (!sensitive) return std::nullopt;
  const json::Value* key = field.find("key");
  if (!key || !key->is_string()) return std::nullopt;
  return *key->as_string();
}

}  // namespace

std::vector<std::string> form_sensitive_keys(std::string_view form_text) {
  json::Value form;
  try {
    form = json::parse(form_text);
  } catch (const json::Error&) {
    return {};
  }
  std::vector<std::string> keys;
  const json::Value* fields = form.find("fields");
  if (!fields || !fields->is_array()) return keys;
  for (const json::Value& field : *fields->as_array()) {
    if (auto key = sensitive_field_key(field)) keys.push_back(std::move(*key));
  }
  return keys;
}

bool is_safe_id(std::string_view text) noexcept {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace norva::chat
