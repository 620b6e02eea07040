// A conversation in a real session file, reached through the kit's own chat host, with a
// preview gate of its own on the fixture's manual clock.
//
// The host is wrapped so a test can act while the gate reads the conversation (a stash that
// lands during a confirmation) and make single reads fail as the kit's host fails them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/testing/unscripted_hosts.hpp"

namespace norva::document_tools::testing {

// Forwards the conversation reads to the kit's host, running `on_list` before each listing and
// failing the reads of the ids in `unreadable_refs` and `unreadable_text`.
class ForwardingHost final : public chat::testing::UnscriptedChatHost,
                             public notebooks::testing::UnscriptedDocumentHost {
 public:
  explicit ForwardingHost(std::shared_ptr<chat::ChatHost> inner) : inner_(std::move(inner)) {
    chat::testing::provide_unowned<notebooks::DocumentHost>(*this, *this);
  }

  std::function<void()> on_list;
  std::set<std::string, std::less<>> unreadable_refs;
  std::set<std::string, std::less<>> unreadable_text;

  std::vector<chat::ArtifactEntry> host_find_artifacts(std::string_view notebook,
                                                       std::stop_token stop) override {
    if (on_list) on_list();
    return inner_->host_find_artifacts(notebook, std::move(stop));
  }
  chat::ArtifactRefs host_artifact_refs(std::string_view notebook, std::string_view id,
                                        std::stop_token stop) override {
    if (unreadable_refs.contains(id)) throw chat::HostError("refs of " + std::string(id) + " lost");
    return inner_->host_artifact_refs(notebook, id, std::move(stop));
  }
  std::optional<std::string> host_read_artifact_text(std::string_view notebook, std::string_view id,
                                                     std::stop_token stop) override {
    if (unreadable_text.contains(id)) throw chat::HostError("text of " + std::string(id) + " lost");
    return inner_->host_read_artifact_text(notebook, id, std::move(stop));
  }
  std::optional<chat::ArtifactContent> host_get_artifact(std::string_view notebook,
                                                         std::string_view id,
                                                         std::stop_token stop) override {
    return inner_->host_get_artifact(notebook, id, std::move(stop));
  }
  std::optional<notebooks::StagedFileData> host_read_staged_file(std::string_view notebook,
                                                                 std::string_view id,
                                                                 std::stop_token stop) override {
    return inner_->service<notebooks::DocumentHost>().host_read_staged_file(notebook, id,
                                                                            std::move(stop));
  }

 private:
  std::shared_ptr<chat::ChatHost> inner_;
};

class GateTest : public chat_service::testing::SessionTest {
 protected:
  std::shared_ptr<chat::ChatHost> kit_host = chat_host::make_kit_host(kit, nullptr, nullptr);
  ForwardingHost host{kit_host};
  chat::PreviewGate gate{env};

  chat::ChatContext context(bool direct_run = false) {
    chat::ChatContext c;
    c.notebook_id = session_id;
    c.host = &host;
    c.direct_run = direct_run;
    return c;
  }

  // A message the user typed in turn `turn`.
  std::string typed(const std::string& turn, const std::string& text = "yes, send it") {
    return raw_row({{"role", "user"}, {"turn", turn}}, text);
  }
  std::string assistant(const std::string& turn) {
    return raw_row({{"role", "assistant"}, {"turn", turn}}, "Here is the preview.");
  }

  std::variant<bool, chat::PreviewRefusal> stash(std::string_view action,
                                                 std::string_view payload = R"({"n":1})",
                                                 chat::StashMode mode = chat::StashMode::Replace,
                                                 std::string_view scope = "memberclose") {
    return gate.stash(context(), scope, action, json::parse(payload), mode);
  }
  // The payload's compact text, or the refusal's kind and text ("refused 1", "refused 3 ...").
  std::string confirm(std::string_view action, std::string_view scope = "memberclose",
                      bool direct_run = false) {
    auto out = gate.confirm(context(direct_run), scope, action);
    if (const auto* payload = std::get_if<json::Value>(&out)) return json::to_string(*payload);
    const auto& refusal = std::get<chat::PreviewRefusal>(out);
    std::string text = "refused " + std::to_string(static_cast<int>(refusal.kind));
    if (!refusal.host_error.empty()) text += " " + refusal.host_error;
    return text;
  }
};

// The refusal kinds as `confirm` spells them.
inline const std::string kDirectRun = "refused 0";
inline const std::string kNoPending = "refused 1";
inline const std::string kNotAnswered = "refused 2";

}  // namespace norva::document_tools::testing
