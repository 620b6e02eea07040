/*
 * Reports whether an assistant can run and, for the two guide profiles, the state of the rates and
 * the loan-origination setup. The assistant and its provider credentials decide readiness; the
 * lending states are added afterwards as information. Installing it registers the function with
 * the kit, to be called with an agent key.
 */
#include "norva-lending/src/readiness.hpp"

#include <memory>
#include <variant>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/agents/model_choice.hpp"
#include "norva-chat-service/src/agents/resolution.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-chat-sessions/src/assistants/service.hpp"
#include "norva-inference/src/provider_id.hpp"
#include "norva-lending/src/sessions.hpp"
#include "norva-loan-application/src/los/setup.hpp"
#include "norva-loan-application/src/rates/lookup.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::lending {

namespace {

constexpr std::string_view kLog = "norva_lending::readiness";

// Compares the resolved profile, not the key passed in, so an agent under another key that
// resolves to a guide profile counts too. A key that cannot be resolved is treated as no guide.
bool is_guide(sdk::NorvaKit& kit, std::string_view agent_key) {
  try {
    const std::string profile = chat_service::resolve_agent_profile(kit, agent_key).agent_key;
    return profile == kMemberGuideKey || profile == kLendingGuideKey;
  } catch (const std::exception&) {
    return false;
  }
}

std::string rates_state(const loan_application::RateSheetLoad& load) {
  switch (load.status) {
    case loan_application::RatesPosted::None: return "none";
    case loan_application::RatesPosted::Posted: return load.sample ? "sample" : "posted";
    case loan_application::RatesPosted::Unreadable: break;
  }
  // Reached for an unreadable sheet and for a status outside the listed ones, so an unexpected
  // value is not reported as usable rates.
  return "unreadable";
}

}  // namespace

hq_sync::AgentReadiness lending_readiness(sdk::NorvaKit& kit, std::string_view agent_key) {
  hq_sync::AgentReadiness out;
  const std::variant<chat_sessions::AssistantModel, std::string> assistant =
      chat_sessions::resolve_user_assistant(kit, agent_key);
  if (const std::string* failure = std::get_if<std::string>(&assistant)) {
    sdk::log_warn(kLog, "readiness: {}", *failure);
    out.error =
        hq_sync::ReadinessError{"unknown_assistant", "This assistant is not installed here."};
  } else {
    const auto& model = std::get<chat_sessions::AssistantModel>(assistant);
    sdk::probe_sdk_state_lock(kit.state);
    if (!chat_service::bound_provider_credentials(kit, model.provider)) {
      out.error = hq_sync::ReadinessError{"no_model", "No model is set up for this assistant yet."};
    }
    // Filled in even when credentials are missing, so the report still names the model that needs
    // them.
    out.provider = std::string(inference::provider_name(model.provider));
    out.model = model.model;
  }
  // Settled before the lending data is read: a report can be ready while its rates are "none" or
  // its setup "unreadable".
  out.ready = !out.error.has_value();
  if (!is_guide(kit, agent_key)) return out;

  // The lending data as the lending methods read it: a tool context of the lending guide.
  const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), &kit);
  // The borrowed pointer shares ownership with an empty pointer, so it refers to the kit without
  // owning it and never deletes it. The kit must outlive the host and the context built here.
  const std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(borrowed, nullptr, nullptr);
  const chat::ChatContext context = chat_service::with_shared_host(
      chat_service::new_tool_context(*host, "", kLendingGuideKey), host);
  out.rates = rates_state(loan_application::load_rate_sheet(context));
  try {
    const loan_application::SharedLosSetup setup =
        loan_application::load_los_setup(nullptr, context);
    // An empty setup pointer means nothing is configured and gives "none"; a setup that fails to
    // load is caught and reported as "unreadable" instead of failing the whole report.
    out.los = setup ? setup->provider : "none";
  } catch (const std::exception&) {
    out.los = "unreadable";
  }
  return out;
}

void install_kit_lending_readiness(sdk::NorvaKit& kit) {
  hq_sync::set_readiness_agent_readiness(kit, lending_readiness);
}

}  // namespace norva::lending
