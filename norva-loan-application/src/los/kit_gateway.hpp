// The kit's gateway to a loan-origination system, for the steps that run in a notebook's tool
// context: connector operations of the setup's provider for that notebook, with the
// installation's grants; the staff queue calls nothing and may always submit.
//
// Borrows the context and the provider name, which must outlive it. Any thread.
#pragma once

#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-loan-application/src/los/adapter.hpp"

namespace norva::loan_application {

class KitLosGateway final : public LosGateway {
 public:
  KitLosGateway(const chat::ChatContext& context, std::string_view provider)
      : context_(context), provider_(provider) {}

  // "staff": MessageError "The staff queue has no system to call"; otherwise the connector
  // operation of that id for the context's notebook.
  json::Value call_operation(std::string_view operation, json::Value args,
                             std::stop_token stop) override;
  // True for "staff" without asking the host; otherwise whether the gate admits a gated change
  // of the provider under a context granted the installation's "mutate-" providers.
  bool submission_enabled(std::stop_token stop) override;
  platform::Env& env() const override;

 private:
  const chat::ChatContext& context_;
  std::string_view provider_;
};

}  // namespace norva::loan_application
