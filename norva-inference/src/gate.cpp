/*
 * Works out one set of rules from the provider and the policy and applies it to a request in two
 * ways. One path copies the request, trims the copy and reports what went; the other looks at the
 * request without copying and stops at the first thing the rules would take out. Both must test
 * the same conditions, or a request could be sent untrimmed that the first path would have
 * changed. Documents are judged one by one, both directly in a message and inside tool results.
 */
#include "norva-inference/src/gate.hpp"

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/log.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::inference {

namespace {

enum class Attachment { None, Pdf, Image };

// The comparison is exact and case-sensitive. Any other type, such as "text/plain", is None, and
// the gate keeps such a document whatever the policy says.
Attachment attachment_of(const DocumentBlock& d) {
  if (d.source.media_type == "application/pdf") return Attachment::Pdf;
  if (d.source.media_type.starts_with("image/")) return Attachment::Image;
  return Attachment::None;
}

// Whether a document may stay; records what was dropped.
bool keep_document(const DocumentBlock& d, bool allow_images, bool allow_pdf, GatedMessage& out) {
  switch (attachment_of(d)) {
    case Attachment::Pdf:
      if (allow_pdf) return true;
      out.pdf_stripped = true;
      return false;
    case Attachment::Image:
      if (allow_images) return true;
      out.images_stripped = true;
      return false;
    case Attachment::None: return true;
  }
  return true;
}

}  // namespace

GateRules gate_rules(InferenceProviderId provider,
                     const std::optional<InferenceCapabilityPolicy>& policy) noexcept {
  // Just an explicit false forbids: an empty optional compares unequal to false, so an unset flag
  // allows, as does a missing policy.
  auto allowed = [&](std::optional<bool> InferenceCapabilityPolicy::*flag) {
    return !policy || (*policy).*flag != false;
  };
  GateRules rules;
  rules.local = provider == InferenceProviderId::Local;
  rules.allow_tools = !rules.local && allowed(&InferenceCapabilityPolicy::allow_tools);
  rules.allow_images = !rules.local && allowed(&InferenceCapabilityPolicy::allow_images);
  rules.allow_pdf =
      provider == InferenceProviderId::Anthropic && allowed(&InferenceCapabilityPolicy::allow_pdf);
  return rules;
}

// With tools and pdf set the result is "tools,pdf"; with no flag set it is empty.
std::string StrippedCapabilities::names() const {
  std::string out;
  auto add = [&](bool set, const char* name) {
    if (!set) return;
    if (!out.empty()) out += ',';
    out += name;
  };
  add(tools, "tools");
  add(images, "images");
  add(pdf, "pdf");
  add(thinking, "thinking");
  add(structured_output, "structuredOutput");
  return out;
}

// Copies the blocks that may stay, in their order; content that is not a block list passes through
// as it is. A message holding one image while images are barred ends up empty and is rejected;
// with a text block beside the image, it goes on with the text alone.
GatedMessage gate_message_content(const InferenceMessage& message, bool allow_images,
                                  bool allow_pdf) {
  GatedMessage out;
  out.message.role = message.role;
  const auto* blocks = std::get_if<std::vector<InferenceContentBlock>>(&message.content);
  if (blocks == nullptr) {
    out.message.content = message.content;
    return out;
  }
  std::vector<InferenceContentBlock> kept;
  kept.reserve(blocks->size());
  // Set for documents directly in the message. One inside a tool result need not count, since the
  // result block itself is kept and the message cannot become empty through it.
  bool had_document = false;
  for (const InferenceContentBlock& block : *blocks) {
    if (const auto* doc = std::get_if<DocumentBlock>(&block)) {
      had_document = true;
      if (keep_document(*doc, allow_images, allow_pdf, out)) kept.push_back(block);
      continue;
    }
    if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
      const auto* items =
          std::get_if<std::vector<InferenceToolResultBlockContent>>(&result->content);
      if (items == nullptr) {
        kept.push_back(block);
        continue;
      }
      // The result is kept even when its list ends up empty, so that the tool call named by
      // tool_use_id still has its answer.
      ToolResultBlock filtered{result->tool_use_id, std::vector<InferenceToolResultBlockContent>{}};
      auto& list = std::get<std::vector<InferenceToolResultBlockContent>>(filtered.content);
      for (const InferenceToolResultBlockContent& item : *items) {
        const auto* doc = std::get_if<DocumentBlock>(&item);
        if (doc == nullptr || keep_document(*doc, allow_images, allow_pdf, out))
          list.push_back(item);
      }
      kept.emplace_back(std::move(filtered));
      continue;
    }
    kept.push_back(block);
  }
  // A message that was empty from the start has no document and is not refused.
  if (had_document && kept.empty()) {
    out.rejection = fmt::format(
        "Capability gate removed all attachments from a user message (allowImages={}, allowPdf={}) "
        "and no text "
        "remained.",
        allow_images, allow_pdf);
  }
  out.message.content = std::move(kept);
  return out;
}

void warn_unimplemented_transport(const std::optional<InferenceCapabilityPolicy>& policy,
                                  InferenceLog* log) {
  if (policy && policy->transport == DocumentTransport::ProviderFilesAllowed && log != nullptr) {
    log->warn_once(
        "policy.transport='provider-files-allowed' is not implemented yet; treating as "
        "'inline-only'");
  }
}

// Has to mirror apply_capability_gate: a new rule there needs its test here too. A refusal needs
// no test of its own, because it happens only after a document was taken out, and that already
// answers false.
bool capability_gate_keeps(const CompleteRequest& request, InferenceProviderId provider,
                           const std::optional<InferenceCapabilityPolicy>& policy) {
  const GateRules rules = gate_rules(provider, policy);
  if (!rules.allow_tools && request.tools && !request.tools->empty()) return false;
  if (provider != InferenceProviderId::Anthropic && request.thinking) return false;
  if (rules.local && request.json_schema) return false;
  // A document the rules take out, directly in a message or in a tool result's content.
  const auto kept = [&](const DocumentBlock& d) {
    switch (attachment_of(d)) {
      case Attachment::Pdf: return rules.allow_pdf;
      case Attachment::Image: return rules.allow_images;
      case Attachment::None: return true;
    }
    return true;
  };
  for (const InferenceMessage& message : request.messages) {
    const auto* blocks = std::get_if<std::vector<InferenceContentBlock>>(&message.content);
    if (blocks == nullptr) continue;
    for (const InferenceContentBlock& block : *blocks) {
      if (const auto* doc = std::get_if<DocumentBlock>(&block)) {
        if (!kept(*doc)) return false;
      } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
        const auto* items =
            std::get_if<std::vector<InferenceToolResultBlockContent>>(&result->content);
        if (items == nullptr) continue;
        for (const InferenceToolResultBlockContent& item : *items) {
          const auto* inner = std::get_if<DocumentBlock>(&item);
          if (inner != nullptr && !kept(*inner)) return false;
        }
      }
    }
  }
  return true;
}

GateOutcome apply_capability_gate(const CompleteRequest& request, InferenceProviderId provider,
                                  const std::optional<InferenceCapabilityPolicy>& policy,
                                  InferenceLog* log) {
  const GateRules rules = gate_rules(provider, policy);
  const bool local = rules.local;
  const bool allow_tools = rules.allow_tools;
  const bool allow_images = rules.allow_images;
  const bool allow_pdf = rules.allow_pdf;
  warn_unimplemented_transport(policy, log);

  GateOutcome out;
  out.request = request;
  CompleteRequest& gated = out.request;
  // An empty tool list stays in place and is not reported, since nothing is lost;
  // capability_gate_keeps treats it the same way.
  if (!allow_tools && gated.tools && !gated.tools->empty()) {
    gated.tools.reset();
    out.stripped.tools = true;
  }
  if (provider != InferenceProviderId::Anthropic && gated.thinking) {
    gated.thinking.reset();
    out.stripped.thinking = true;
  }
  if (local && gated.json_schema) {
    gated.json_schema.reset();
    out.stripped.structured_output = true;
  }
  std::optional<std::string> rejection;
  for (InferenceMessage& message : gated.messages) {
    GatedMessage g = gate_message_content(message, allow_images, allow_pdf);
    out.stripped.images = out.stripped.images || g.images_stripped;
    out.stripped.pdf = out.stripped.pdf || g.pdf_stripped;
    // The first refusal is the one reported; later messages are still gated, but their refusals
    // are dropped.
    if (g.rejection && !rejection) rejection = std::move(g.rejection);
    message = std::move(g.message);
  }
  // A refusal undoes all trimming, tools and thinking included, and clears the flags, so the
  // outcome never reports as stripped what its request still holds.
  if (rejection) {
    out.request = request;
    out.stripped = {};
    out.rejection = std::move(rejection);
  }
  return out;
}

// The pointer argument selects the overload and is never read. The descriptor is built on the
// first call and shared by all later ones.
const json::RecordDesc& record_desc(const StrippedCapabilities*) {
  using S = StrippedCapabilities;
  static const NoDestructor<json::RecordDesc> d(json::record<S>(
      "ModelCapabilities", {
                               json::field<&S::tools>("tools"),
                               json::field<&S::images>("images"),
                               json::field<&S::pdf>("pdf"),
                               json::field<&S::thinking>("thinking"),
                               json::field<&S::structured_output>("structuredOutput"),
                           }));
  return *d;
}

}  // namespace norva::inference
