// A chat context on a real notebook file whose Connected Systems values and HTTP are those of a
// TestConnectorHost sending to local fakes, for the tools of this component.
//
// Test code only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-connectors/testing/forwarding_connector_host.hpp"
#include "norva-connectors/testing/routed_fake.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"

namespace norva::loan_tools::testing {

// The requests of the fake LoansPQ, as RoutedFake names them.
inline constexpr std::string_view kSearchRequest = "POST /Services/SearchLoans/SearchLoans.aspx";
inline constexpr std::string_view kGetLoansRequest = "POST /Services/GetLoans/GetLoans.aspx";

// The test host for calls from several threads at once (the account requests of a customer
// look-up): every call holds one lock, so the recorded requests stay whole.
class LockedConnectorHost final : public connectors::testing::ForwardingConnectorHost {
 public:
  explicit LockedConnectorHost(std::shared_ptr<connectors::testing::TestConnectorHost> inner)
      : ForwardingConnectorHost(*inner, true), inner_(std::move(inner)) {}

 private:
  std::shared_ptr<connectors::testing::TestConnectorHost> inner_;
};

class ToolTest : public notebooks::testing::KitTest {
 protected:
  ToolTest()
      : host(chat_host::make_kit_host(kit, nullptr, nullptr)),
        connected(std::make_shared<connectors::testing::TestConnectorHost>()) {
    connected->use_real_http(chat_host::ExtraCaBundle{});
    host->provide<connectors::ConnectorHost>(std::make_shared<LockedConnectorHost>(connected));
    context.notebook_id = notebook_id;
    context.host = host.get();
    context.turn = 1;
  }

  chat::ToolOutput run(const chat::ToolHandle& tool, std::string_view arguments) {
    return tool->call(json::parse(arguments), context, {});
  }

  // The answer's one JSON block.
  static std::string data(const chat::ToolOutput& out) {
    if (out.blocks.size() != 1) return "(no block)";
    return std::get<inference::TextBlock>(out.blocks[0]).text;
  }

  std::vector<chat::ArtifactEntry> artifacts(std::string_view kind) {
    std::vector<chat::ArtifactEntry> out;
    for (const chat::ArtifactEntry& e : context.find_artifacts()) {
      if (e.artifact_type == kind) out.push_back(e);
    }
    return out;
  }

  std::string text_of(const chat::ArtifactEntry& entry) {
    return context.read_artifact_text(entry.id).value_or("(none)");
  }

  void save_pins(std::string_view snapshot) {
    context.save_artifact(
        {"los-pin", "application/json", chat::Bytes(snapshot.begin(), snapshot.end()), {}});
  }

  std::shared_ptr<chat::ChatHost> host;
  std::shared_ptr<connectors::testing::TestConnectorHost> connected;
  chat::ChatContext context;
};

}  // namespace norva::loan_tools::testing
