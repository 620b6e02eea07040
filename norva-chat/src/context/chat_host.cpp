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

std::string NotebookHost::host_now() const { return platform::format_utc_millis(host_env().now()); }

std::shared_ptr<NotebookHost> shared_notebook_host(const std::shared_ptr<ChatHost>& host) {
  return std::shared_ptr<NotebookHost>(host, host ? &host->notebook_host() : nullptr);
}

std::shared_ptr<ModelHost> shared_model_host(const std::shared_ptr<ChatHost>& host) {
  return std::shared_ptr<ModelHost>(host, host ? &host->model_host() : nullptr);
}

std::shared_ptr<KitHost> shared_kit_host(const std::shared_ptr<ChatHost>& host) {
  return std::shared_ptr<KitHost>(host, host ? &host->kit_host() : nullptr);
}

}  // namespace norva::chat
