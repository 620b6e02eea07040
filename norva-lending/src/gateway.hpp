// The lending service's gateway to a loan-origination system, for the methods that have no
// notebook: the setup form's choices and the setup test. Calls go through the connector gate
// with a context by the kit itself (no notebook), granted the installation's "mutate-"
// providers; submission is enabled only when the gate admits a gated change of the provider,
// the staff queue included.
//
// Holds the kit's host for its life. Any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-loan-application/src/los/adapter.hpp"

namespace norva::lending {

class LendingLosGateway final : public loan_application::LosGateway {
 public:
  LendingLosGateway(std::string provider, connectors::ConnectorContext context,
                    std::shared_ptr<chat::ChatHost> host)
      : provider_(std::move(provider)), context_(std::move(context)), host_(std::move(host)) {}

  json::Value call_operation(std::string_view operation, json::Value args,
                             std::stop_token stop) override;
  bool submission_enabled(std::stop_token stop) override;
  platform::Env& env() const override;

  const connectors::ConnectorContext& context() const noexcept { return context_; }

 private:
  std::string provider_;
  connectors::ConnectorContext context_;
  std::shared_ptr<chat::ChatHost> host_;
};

// The gateway of `provider` over `host`: a new context granted the host's "mutate-" providers.
LendingLosGateway lending_connector_context(std::shared_ptr<chat::ChatHost> host,
                                            std::string_view provider, std::stop_token stop = {});

}  // namespace norva::lending
