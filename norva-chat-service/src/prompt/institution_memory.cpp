/*
 * Turns the stored JSON memory document into Markdown for the prompt. The record descriptors map
 * JSON keys onto the structs, the parser fills the structs through them, and the scope filter then
 * picks the sections that are joined in document order. A parse error ends as an empty result, so
 * a bad document does not stop a chat turn.
 */
#include "norva-chat-service/src/prompt/institution_memory.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::chat_service {

namespace {

// A scoped key fails against an absent request: "loans" matches only a request for "loans", not a
// request that names nothing.
bool key_applies(const std::optional<std::string>& scoped,
                 std::optional<std::string_view> requested) noexcept {
  return !scoped || (requested && *requested == *scoped);
}

}  // namespace

const json::RecordDesc& record_desc(const MemoryScope*) {
  using T = MemoryScope;
  // Built on the first call; the language makes that initialisation safe when several threads
  // arrive together.
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "MemoryScope", {
                         json::field<&T::product_key>("productKey", json::default_none),
                         json::field<&T::workflow_key>("workflowKey", json::default_none),
                     }));
  return *d;
}

const json::RecordDesc& record_desc(const MemorySection*) {
  using T = MemorySection;
  // With a defaulted scope, a section that gives none has both keys absent and so applies to the
  // whole institution.
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("MemorySection", {
                                           json::field<&T::title>("title"),
                                           json::field<&T::scope>("scope", json::defaulted),
                                           json::field<&T::markdown>("markdown", json::defaulted),
                                       }));
  return *d;
}

const json::RecordDesc& record_desc(const InstitutionMemory*) {
  using T = InstitutionMemory;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "InstitutionMemory", {
                               json::field<&T::schema_version>("schemaVersion"),
                               json::field<&T::sections>("sections", json::defaulted),
                           }));
  return *d;
}

InstitutionMemory parse_institution_memory(std::string_view text) {
  return json::parse_text<InstitutionMemory>(text);
}

bool section_applies(const MemoryScope& scope, std::optional<std::string_view> product,
                     std::optional<std::string_view> workflow) noexcept {
  return key_applies(scope.product_key, product) && key_applies(scope.workflow_key, workflow);
}

std::optional<std::string> institution_context_text(std::string_view memory_json) {
  InstitutionMemory memory;
  try {
    memory = parse_institution_memory(memory_json);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  std::string out;
  for (const MemorySection& section : memory.sections) {
    if (!section_applies(section.scope, std::nullopt, std::nullopt)) continue;
    // Tests the output rather than the position, so skipped leading sections leave no blank lines.
    if (!out.empty()) out += "\n\n";
    out.append("## ").append(section.title).append("\n").append(section.markdown);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace norva::chat_service
