// A chat in a real session file, reached through the kit's own chat host for its artifacts, with
// the connectors served by the connector tests' host over real HTTP to a fake MemberClose.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-connectors/src/closing/memberclose/client.hpp"
#include "norva-connectors/testing/fake_memberclose.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/testing/unscripted_hosts.hpp"

namespace norva::closing_tools::testing {

// The connector tests' host, whose Connected Systems reads fail while `fail_settings` says so.
class SwitchableConnectorHost final : public connectors::DelegatingConnectorHost {
 public:
  explicit SwitchableConnectorHost(connectors::testing::TestConnectorHost& inner)
      : DelegatingConnectorHost(inner) {}

  std::function<bool()> fail_settings;

  std::optional<std::string> host_connected_value(std::string_view key,
                                                  std::stop_token stop) override {
    if (fail_settings && fail_settings()) throw chat::HostError("the settings are locked");
    return DelegatingConnectorHost::host_connected_value(key, std::move(stop));
  }
};

// The chat's staged files as the kit's host reads them, beside files a test makes up without
// storing them (`made_up`, by id: large files that need no session file).
class StagedFilesHost final : public notebooks::testing::UnscriptedDocumentHost {
 public:
  explicit StagedFilesHost(chat::ChatHost& inner) : inner_(inner) {}

  std::map<std::string, notebooks::StagedFileData, std::less<>> made_up;

  std::optional<notebooks::StagedFileData> host_read_staged_file(std::string_view notebook,
                                                                 std::string_view id,
                                                                 std::stop_token stop) override {
    if (auto it = made_up.find(id); it != made_up.end()) return it->second;
    return inner_.service<notebooks::DocumentHost>().host_read_staged_file(notebook, id,
                                                                           std::move(stop));
  }
  std::optional<notebooks::FileText> host_file_text(std::span<const uint8_t> bytes,
                                                    std::string_view media_type,
                                                    std::stop_token stop) override {
    return inner_.service<notebooks::DocumentHost>().host_file_text(bytes, media_type,
                                                                    std::move(stop));
  }

 private:
  chat::ChatHost& inner_;
};

// The kit's host for artifacts and staged files; the connector tests' host for the connectors.
class ClosingHost final : public chat::testing::UnscriptedChatHost {
 public:
  ClosingHost(std::shared_ptr<chat::ChatHost> inner, connectors::ConnectorHost& connectors)
      : inner_(std::move(inner)), staged(*inner_) {
    chat::testing::provide_unowned<connectors::ConnectorHost>(*this, connectors);
    chat::testing::provide_unowned<notebooks::DocumentHost>(*this, staged);
  }

  std::string host_create_artifact(std::string_view notebook, const chat::NewArtifact& artifact,
                                   std::stop_token stop) override {
    if (fail_saves) throw chat::HostError("the notebook is read-only");
    return inner_->host_create_artifact(notebook, artifact, std::move(stop));
  }
  std::vector<chat::ArtifactEntry> host_find_artifacts(std::string_view notebook,
                                                       std::stop_token stop) override {
    return inner_->host_find_artifacts(notebook, std::move(stop));
  }
  chat::ArtifactRefs host_artifact_refs(std::string_view notebook, std::string_view id,
                                        std::stop_token stop) override {
    return inner_->host_artifact_refs(notebook, id, std::move(stop));
  }
  std::optional<std::string> host_read_artifact_text(std::string_view notebook, std::string_view id,
                                                     std::stop_token stop) override {
    return inner_->host_read_artifact_text(notebook, id, std::move(stop));
  }
  std::optional<chat::ArtifactContent> host_get_artifact(std::string_view notebook,
                                                         std::string_view id,
                                                         std::stop_token stop) override {
    return inner_->host_get_artifact(notebook, id, std::move(stop));
  }

  bool fail_saves = false;

 private:
  std::shared_ptr<chat::ChatHost> inner_;

 public:
  StagedFilesHost staged;
};

class ClosingTest : public chat_service::testing::SessionTest {
 protected:
  ClosingTest() {
    // The sign-ins are cached for the process by address: an earlier test's fake may have had
    // this port, and its session (sandbox or not) must not answer for this one.
    connectors::memberclose_forget_sessions(fake.base_url());
    connectors.use_real_http(chat_host::ExtraCaBundle{});
    connectors.settings = {{"memberclose_base_url", fake.base_url()},
                           {"memberclose_client_id", "client-1"},
                           {"memberclose_client_secret", "secret-1"}};
  }

  chat::ChatContext context() const {
    chat::ChatContext c;
    c.notebook_id = session_id;
    c.host = const_cast<ClosingHost*>(&host);
    return c;
  }

  // Queues a JSON answer of the fake.
  void answer(std::string_view method, std::string_view target, std::string body,
              int status = 200) {
    fake.queue(method, target, connectors::testing::FakeReply{status, std::move(body)});
  }
  void fail(std::string_view method, std::string_view target, int status = 500) {
    fake.queue(method, target, connectors::testing::FakeReply{status, R"({"message":"it broke"})"});
  }

  // The targets the fake was asked for, sign-ins left out.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : fake.calls()) out.push_back(request.method + " " + request.target);
    return out;
  }

  connectors::testing::FakeMemberClose fake;
  connectors::testing::TestConnectorHost connectors;
  SwitchableConnectorHost switchable{connectors};
  std::shared_ptr<chat::ChatHost> kit_host = chat_host::make_kit_host(kit, nullptr, nullptr);
  ClosingHost host{kit_host, switchable};
};

// The writing tools' chats: a preview gate of the test's own on the session's manual clock, and
// the user's typed answers as chat messages of the session.
class WriteTest : public ClosingTest {
 protected:
  // The user's typed answer to a preview, as the next turn's message.
  void answer_yes() { raw_row({{"role", "user"}, {"turn", std::to_string(++turn)}}, "yes"); }
  // "{target} {body}" of each POST the fake got.
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& request : fake.calls()) {
      if (request.method == "POST") out.push_back(request.target + " " + request.body);
    }
    return out;
  }

  chat::PreviewGate gate{env};
  int turn = 1;
};

// The text of the model's one text block of a rich answer, or the plain text.
inline std::string model_text(const chat::ToolOutput& output) {
  if (!output.has_blocks()) return output.text;
  return std::get<inference::TextBlock>(output.blocks.at(0)).text;
}

// The gate's refusals as the writing tools answer them.
inline const std::string kNoUnsent = chat::closing_service_refusal(
    chat::PreviewRefusal{chat::PreviewRefusal::Kind::NoPendingPreview, {}});
inline const std::string kNotAnswered = chat::closing_service_refusal(
    chat::PreviewRefusal{chat::PreviewRefusal::Kind::NotAnswered, {}});

inline chat::ToolOutput run(const chat::ToolHandle& tool, const chat::ChatContext& context,
                            std::string_view arguments) {
  return tool->call(json::parse(arguments), context, {});
}

inline json::Value widget_data(const chat::ToolOutput& output) {
  return output.widget ? output.widget->data : json::Value();
}

}  // namespace norva::closing_tools::testing
