// The runtime families: hqSync (health, syncNow, syncConfig, checkCatalogUrl), config
// (snapshot, storageProbe, setNorvaToken), runtimeState (getState, getValue, setValue,
// setState, pipelineSettings) and runtime (pdfRenderer, readiness).
//
// The runtime-state guards keep the keys that HQ grants, provisions or that the workstation
// generates out of the desktop application's reach: runtimeState.setValue and setState refuse
// them (the kit error WorkflowRun, "workflow run failed: {}") without touching the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-dispatch/src/family.hpp"

namespace norva::hq_sync {

// The refusal text for a key that runtimeState.setValue may not write, or none. Keys compare
// byte for byte.
std::optional<std::string> guarded_runtime_key(std::string_view key);

extern const dispatch::FamilyTable kHqSyncFamily;
extern const dispatch::FamilyTable kConfigFamily;
extern const dispatch::FamilyTable kRuntimeStateFamily;
extern const dispatch::FamilyTable kRuntimeFamily;

}  // namespace norva::hq_sync
