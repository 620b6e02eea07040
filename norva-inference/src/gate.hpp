// The capability gate: trims a request to what its provider and the institution's policy allow.
//
// Tools need a provider other than "local" and the policy's allowTools; images (documents of an
// "image/" media type) need a provider other than "local" and allowImages; PDF documents need
// "anthropic" and allowPdf; a thinking setting goes only to "anthropic"; a JSON schema never to
// "local". What is not allowed is taken out of a copy of the request and reported as stripped.
// A user message whose attachments were all taken out and that has nothing left is refused
// instead, with a message that says so. The gate never fails otherwise; it is a pure function
// apart from one warning for the unimplemented "provider-files-allowed" transport.
#pragma once

#include <optional>
#include <string>

#include "norva-inference/src/records.hpp"

namespace norva::inference {

class InferenceLog;

struct StrippedCapabilities {
  bool tools = false;
  bool images = false;
  bool pdf = false;
  bool thinking = false;
  bool structured_output = false;

  bool any() const noexcept { return tools || images || pdf || thinking || structured_output; }
  // Names of the flags that are on, comma-joined, always ordered as `tools`, `images`, `pdf`,
  // `thinking`, `structuredOutput`.
  std::string names() const;
  bool operator==(const StrippedCapabilities&) const = default;
};
// JSON (`ModelCapabilities`): "tools", "images", "pdf", "thinking", "structuredOutput".
const json::RecordDesc& record_desc(const StrippedCapabilities*);

struct GateOutcome {
  // The gated copy, or the caller's request unchanged when it was refused.
  CompleteRequest request;
  StrippedCapabilities stripped;
  std::optional<std::string> rejection;
};

struct GatedMessage {
  InferenceMessage message;
  bool images_stripped = false;
  bool pdf_stripped = false;
  std::optional<std::string> rejection;
};

// What the gate lets through to a provider under a policy (no policy: everything the provider
// takes). A caller that builds a request around an attachment asks first, so that it never
// sends a request the gate would empty of what it is about.
struct GateRules {
  bool local = false;
  bool allow_tools = false;
  bool allow_images = false;
  bool allow_pdf = false;
};
GateRules gate_rules(InferenceProviderId provider,
                     const std::optional<InferenceCapabilityPolicy>& policy) noexcept;

GatedMessage gate_message_content(const InferenceMessage& message, bool allow_images,
                                  bool allow_pdf);

// `log` receives the transport warning; it may be null.
GateOutcome apply_capability_gate(const CompleteRequest& request, InferenceProviderId provider,
                                  const std::optional<InferenceCapabilityPolicy>& policy,
                                  InferenceLog* log);

// Whether the gate would hand `request` on as it is (nothing stripped, nothing refused), found
// without copying it, so that a caller can send the request itself. Logs nothing.
bool capability_gate_keeps(const CompleteRequest& request, InferenceProviderId provider,
                           const std::optional<InferenceCapabilityPolicy>& policy);
// The gate's warning for the unimplemented transport, as apply_capability_gate writes it.
void warn_unimplemented_transport(const std::optional<InferenceCapabilityPolicy>& policy,
                                  InferenceLog* log);

}  // namespace norva::inference
