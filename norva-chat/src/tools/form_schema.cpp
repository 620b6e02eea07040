/*
 * Supplies the standard form reader as a pointer to a function and a byte-wise test for ids.
 */
#include "norva-chat/src/tools/form_schema.hpp"

#include "norva-forms/src/validate.hpp"

namespace norva::chat {

FormSchemaReader form_schema_reader() { return &forms::validate_form_schema; }

bool is_safe_id(std::string_view text) noexcept {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    // Explicit ASCII ranges do not depend on the locale, so the bytes of "é" fail everywhere.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace norva::chat
