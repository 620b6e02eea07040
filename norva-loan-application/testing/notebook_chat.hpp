// A chat context on a real notebook file: a workspace kit in a temporary folder (notebook index
// only) with one notebook, the kit's host over it, and a context of that notebook for the
// lending guide; and the writer of the lending values the desktop application hands the kit.
//
// Test code only, header only; the test links norva_chat_host and norva_notebooks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-loan-application/src/lending_overrides.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::loan_application::testing {

// Sets the kit's posted and sample rate sheets (none for an absent text) in its lending slot, as
// the lending methods keep them.
inline void set_kit_rate_sheets(sdk::NorvaKit& kit, std::optional<std::string_view> posted,
                                std::optional<std::string_view> sample = std::nullopt) {
  LendingOverrides& overrides = kit.slot<LendingOverrides>();
  const MutexLock lock(overrides.mutex);
  overrides.posted_rate_sheet =
      posted ? std::optional<json::Value>(json::parse(*posted)) : std::nullopt;
  overrides.sample_rate_sheet =
      sample ? std::optional<json::Value>(json::parse(*sample)) : std::nullopt;
}

class NotebookChatTest : public notebooks::testing::KitTest {
 protected:
  std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
  chat::ChatContext context = chat_of(notebook_id);

  // A context of the notebook `id` over the same host.
  chat::ChatContext chat_of(const std::string& id) const {
    chat::ChatContext chat;
    chat.host = host.get();
    chat.shared_host = host;
    chat.notebook_id = id;
    chat.agent_key = "lending-guide";
    return chat;
  }
};

}  // namespace norva::loan_application::testing
