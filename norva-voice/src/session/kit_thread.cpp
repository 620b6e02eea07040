#include "norva-voice/src/session/kit_thread.hpp"

#include <span>
#include <utility>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/interaction_log.hpp"
#include "norva-chat-service/src/session_settings.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-chat-service/src/turn_records.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::voice {

namespace {

constexpr std::string_view kVoiceMode = "voice";

class KitVoiceThread final : public VoiceThread {
 public:
  KitVoiceThread(std::shared_ptr<sdk::NorvaKit> kit, std::string session_id)
      : kit_(std::move(kit)), session_id_(std::move(session_id)) {}

  std::string save_row(std::string_view role, std::string_view text) override {
    notebook_file::NotebookDb notebook = notebooks::resolve_notebook_ref(*kit_, session_id_);
    chat_service::NewRow row;
    row.role = std::string(role);
    row.text = std::string(text);
    row.turn = chat_service::next_turn_number(notebook, session_id_);
    row.mode = std::string(kVoiceMode);
    return chat_service::append_row_with_extras(notebook, session_id_, row, kit_->env());
  }

  void update_row(std::string_view row_id, std::string_view text) override {
    notebook_file::NotebookDb notebook = notebooks::resolve_notebook_ref(*kit_, session_id_);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (notebook.update_artifact_content(row_id, std::span(bytes, text.size())) == 0) {
      throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                     "the turn's content row no longer exists");
    }
  }

  void file_tool_calls(std::string_view row_id,
                       const std::vector<chat::ToolLedgerEntry>& entries) override {
    notebook_file::NotebookDb notebook = notebooks::resolve_notebook_ref(*kit_, session_id_);
    chat_service::file_tool_call(notebook, row_id, entries);
  }

  void log_turn(json::Value data) override {
    chat_service::append_interaction_log(*kit_, session_id_, "voice.turn", kVoiceMode,
                                         std::move(data));
  }

 private:
  std::shared_ptr<sdk::NorvaKit> kit_;
  std::string session_id_;
};

class KitVoiceSessionHost final : public VoiceSessionHost {
 public:
  KitVoiceSessionHost(std::shared_ptr<sdk::NorvaKit> kit, std::string session_id, bool log)
      : kit_(std::move(kit)), session_id_(std::move(session_id)), log_(log) {}

  void resolve_scope() override { (void)chat_service::resolve_notebook_scope(*kit_, session_id_); }

  std::variant<std::shared_ptr<chat::ChatHost>, std::string> tool_host(
      bool resolve_scope) override {
    std::optional<chat_service::SessionScope> scope;
    if (resolve_scope) {
      try {
        scope = chat_service::resolve_notebook_scope(*kit_, session_id_);
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    }
    return chat_host::make_kit_host(
        kit_,
        log_ ? chat_service::new_area_handle(kit_, session_id_, chat_service::kChatArea) : nullptr,
        chat_service::host_conversation_scope(scope));
  }

  std::optional<uint64_t> turn_number() override {
    try {
      notebook_file::NotebookDb notebook = notebooks::resolve_notebook_ref(*kit_, session_id_);
      return chat_service::next_turn_number(notebook, session_id_);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

 private:
  std::shared_ptr<sdk::NorvaKit> kit_;
  std::string session_id_;
  bool log_ = false;
};

}  // namespace

std::shared_ptr<VoiceThread> kit_voice_thread(std::shared_ptr<sdk::NorvaKit> kit,
                                              std::string session_id) {
  return std::make_shared<KitVoiceThread>(std::move(kit), std::move(session_id));
}

std::shared_ptr<VoiceSessionHost> kit_voice_session_host(std::shared_ptr<sdk::NorvaKit> kit,
                                                         std::string session_id, bool log) {
  return std::make_shared<KitVoiceSessionHost>(std::move(kit), std::move(session_id), log);
}

}  // namespace norva::voice
