// Whether one assistant can run on this workstation: installed, with a model provider that has
// a key here, and for the two guides which rate sheet and loan-origination setup are in force
// (read through a "lending-guide" tool context, as the lending methods read them). The lending
// data only informs; only the assistant and its key make `ready` false.
//
// Issues: "unknown_assistant" / "This assistant is not installed here." (the failure logged as
// "readiness: {}"), "no_model" / "No model is set up for this assistant yet.".
// Errors: the kit's PoisonedLock when its state lock cannot be taken. Threads: a worker thread.
#pragma once

#include <string_view>

#include "norva-hq-sync/src/readiness/readiness.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::lending {

hq_sync::AgentReadiness lending_readiness(sdk::NorvaKit& kit, std::string_view agent_key);

// Makes runtime.agentReadiness and the readiness report's assistant answer through it.
void install_kit_lending_readiness(sdk::NorvaKit& kit);

}  // namespace norva::lending
