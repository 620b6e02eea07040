// The Sync1 tools called directly on a real notebook file, with the Sync1 connector reaching the
// fake Sync1 over real HTTP on 127.0.0.1: the kit's own host for the artifacts and file imports,
// the connector tests' host for the Connected Systems values (a map: there is no keychain service
// here) and the HTTP. Also the golden cards under tests/fixtures/.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-connectors/testing/fake_sync1.hpp"
#include "norva-connectors/testing/kit_connector_host.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"

namespace norva::los_tools::testing {

using connectors::testing::FakeReply;

// The golden card `name` under tests/fixtures/; with NORVA_UPDATE_GOLDEN set, `card` is written
// there first (for a reviewed update).
inline std::string golden(std::string_view name, const std::string& card) {
  const std::string path = std::string(NORVA_LOS_TOOLS_FIXTURES) + "/" + std::string(name);
  if (std::getenv("NORVA_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << card;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Sync1ToolTest : public notebooks::testing::KitTest {
 protected:
  Sync1ToolTest() {
    connectors.use_real_http(chat_host::ExtraCaBundle{});
    connectors.settings = {
        {"sync1_base_url", fake.base_url()}, {"sync1_username", "ann"}, {"sync1_password", "pw"}};
    host->provide<connectors::ConnectorHost>(
        std::make_shared<connectors::testing::KitBackedConnectorHost>(
            kit_host->service<connectors::ConnectorHost>(), connectors));
    context.notebook_id = notebook_id;
    context.host = host.get();
    context.turn = 1;
  }

  chat::ToolOutput run(const chat::ToolHandle& tool, std::string_view arguments) {
    return tool->call(json::parse(arguments), context, {});
  }

  // The JSON block of an answer ("(no block)" without one).
  static std::string data(const chat::ToolOutput& output) {
    if (output.blocks.size() != 1) return "(no block)";
    return std::get<inference::TextBlock>(output.blocks[0]).text;
  }

  std::vector<chat::ArtifactEntry> artifacts_of(std::string_view type) {
    std::vector<chat::ArtifactEntry> out;
    for (chat::ArtifactEntry& e : context.find_artifacts()) {
      if (e.artifact_type == type) out.push_back(std::move(e));
    }
    return out;
  }

  void pin(std::string_view snapshot) {
    context.save_artifact(
        {"los-pin", "application/json", chat::Bytes(snapshot.begin(), snapshot.end()), {}});
  }

  // The API requests other than sign-ins, "METHOD target".
  std::vector<std::string> calls() const { return fake.calls(); }
  // The body of the last API request to `target`.
  std::string last_body(std::string_view target) const {
    std::string body = "(none)";
    for (const connectors::testing::FakeRequest& r : fake.requests()) {
      if (r.target == target) body = r.body;
    }
    return body;
  }

  connectors::testing::FakeSync1 fake;
  connectors::testing::TestConnectorHost connectors;
  // The kit's own host, whose connector host serves the artifacts and imports.
  std::shared_ptr<chat::ChatHost> kit_host = chat_host::make_kit_host(kit, nullptr, nullptr);
  std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
  chat::ChatContext context;
};

}  // namespace norva::los_tools::testing
