/*
 * Implements the parts of the host interface that need no particular host: scope checks that
 * throw, a default artifact listing, and the typed slots behind `service<S>()`. A lookup that
 * finds no slot yields null, which `service<S>()` turns into the NotBuilt error thrown here.
 */
#include "norva-chat/src/context/chat_host.hpp"

#include <fmt/format.h>

#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::chat {

void check_notebook_scope(const ConversationScope* scope, std::string_view notebook_id) {
  if (scope == nullptr) return;
  if (notebook_id == scope->own_notebook || scope->other_notebooks.contains(notebook_id)) return;
  throw HostError(
      fmt::format("Notebook \"{}\" is not available in this conversation.", notebook_id),
      HostErrorKind::OutOfScope);
}

void refuse_in_scoped_conversation(const ConversationScope* scope, std::string_view label) {
  if (scope == nullptr) return;
  throw HostError(fmt::format("{} is not available in this conversation.", label),
                  HostErrorKind::ScopedRefusal);
}

void throw_not_served(std::string_view service) {
  throw HostError(fmt::format("{} is not served by this host", service), HostErrorKind::NotBuilt);
}

std::string ChatHost::host_now() const { return platform::format_utc_millis(host_env().now()); }

std::vector<std::pair<ArtifactEntry, ArtifactRefs>> ChatHost::host_artifacts_with_refs(
    std::string_view notebook_id, std::string_view artifact_type, std::stop_token stop) {
  std::vector<std::pair<ArtifactEntry, ArtifactRefs>> found;
  for (ArtifactEntry& entry : host_find_artifacts(notebook_id, stop)) {
    // Filtering first spares a reference read for each artifact of another type.
    if (entry.artifact_type != artifact_type) continue;
    // Must come before the move below, which may empty `entry.id`. If this read throws, the pairs
    // gathered so far are lost.
    ArtifactRefs refs = host_artifact_refs(notebook_id, entry.id, stop);
    found.emplace_back(std::move(entry), std::move(refs));
  }
  return found;
}

// Replacing in place keeps one slot per type, so a second put wins and `lookup` can stop at its
// first match.
void HostServices::put(std::type_index type, std::shared_ptr<void> object) {
  for (Slot& slot : slots_) {
    if (slot.type == type) {
      slot.object = std::move(object);
      return;
    }
  }
  slots_.push_back(Slot{type, std::move(object)});
}

// The pointer is borrowed: the slot keeps ownership, and a later `put` of that type may leave it
// dangling.
void* HostServices::lookup(std::type_index type) const noexcept {
  for (const Slot& slot : slots_) {
    if (slot.type == type) return slot.object.get();
  }
  return nullptr;
}

}  // namespace norva::chat
