#include "norva-dispatch/src/router.hpp"

#include "norva-dispatch/src/families.hpp"

namespace norva::dispatch {

namespace {

// ---- operations of the families served in place -------------------------------------------

constexpr Operation kDocuments[] = {
    {"documents.file", nullptr},       {"documents.get", nullptr},
    {"documents.image", nullptr},      {"documents.list", nullptr},
    {"documents.pageImages", nullptr}, {"documents.query", nullptr},
};
constexpr Operation kStagedFiles[] = {
    {"stagedFiles.create", nullptr},         {"stagedFiles.delete", nullptr},
    {"stagedFiles.get", nullptr},            {"stagedFiles.list", nullptr},
    {"stagedFiles.replaceContent", nullptr}, {"stagedFiles.updateStatus", nullptr},
};
constexpr Operation kProcessing[] = {
    {"processing.confirmAllSegments", nullptr},
    {"processing.detectSegments", nullptr},
    {"processing.finalizeSegmentDetection", nullptr},
    {"processing.isIngesting", nullptr},
    {"processing.pdfPageCount", nullptr},
    {"processing.preparePendingFiles", nullptr},
    {"processing.prepareSegmentDetection", nullptr},
    {"processing.processNotebook", nullptr},
    {"processing.splitAndStoreSegments", nullptr},
};
constexpr Operation kVoice[] = {
    {"voice.deletePersona", nullptr}, {"voice.endTurn", nullptr},   {"voice.options", nullptr},
    {"voice.personas", nullptr},      {"voice.playbackStats", nullptr},
    {"voice.sendText", nullptr},      {"voice.setTurns", nullptr},  {"voice.startTurn", nullptr},
    {"voice.status", nullptr},        {"voice.stop", nullptr},      {"voice.usePersona", nullptr},
};
constexpr Operation kPlugins[] = {
    {"plugins.catalog", nullptr}, {"plugins.get", nullptr},  {"plugins.install", nullptr},
    {"plugins.installFromCatalog", nullptr}, {"plugins.list", nullptr},
    {"plugins.remove", nullptr},
};
constexpr Operation kSupport[] = {
    {"support.inspectRecipe", nullptr}, {"support.savedRecipe", nullptr},
    {"support.submitRecipe", nullptr},  {"support.submitTicket", nullptr},
    {"support.ticketContext", nullptr},
};
constexpr Operation kFeedback[] = {
    {"feedback.clear", nullptr},
    {"feedback.export", nullptr},
    {"feedback.record", nullptr},
    {"feedback.summary", nullptr},
};
constexpr Operation kUpdater[] = {
    {"updater.verifyAuthenticode", nullptr},
};
constexpr Operation kSalesforce[] = {
    {"salesforce.listDocuments", nullptr},
    {"salesforce.retrieveDocument", nullptr},
};
constexpr Operation kGraph[] = {
    {"graph.getMessage", nullptr},
    {"graph.listMessages", nullptr},
};
constexpr Operation kConnectedSystems[] = {
    {"connectedSystems.call", nullptr},  {"connectedSystems.clear", nullptr},
    {"connectedSystems.list", nullptr},  {"connectedSystems.reset", nullptr},
    {"connectedSystems.set", nullptr},   {"connectedSystems.test", nullptr},
};
constexpr Operation kIntake[] = {
    {"intake.meridianlink", nullptr},
    {"intake.parseNotification", nullptr},
};
// readiness and agentReadiness are served here; institution, intakeReadiness and pdfRenderer
// go to dispatch_host_method with the method unchanged.
constexpr Operation kRuntime[] = {
    {"runtime.readiness", nullptr},       {"runtime.agentReadiness", nullptr},
    {"runtime.institution", nullptr},     {"runtime.intakeReadiness", nullptr},
    {"runtime.pdfRenderer", nullptr},
};

constexpr Family handler(std::string_view name, FamilyHandler h) { return {name, h, {}, false}; }
constexpr Family in_place(std::string_view name, std::span<const Operation> ops) {
  return {name, nullptr, ops, true};
}

// ---- the family table of callJson -----------------------------------------------------------

constexpr Family kFamilies[] = {
    handler("chat", nullptr),              // dispatch_chat_sessions, then dispatch_chat_turns
    handler("runs", nullptr),              // dispatch_runs
    handler("runMessages", nullptr),       // dispatch_runs
    handler("jobs", nullptr),              // dispatch_jobs
    handler("workQueue", nullptr),         // dispatch_work_queue
    handler("userAssistants", nullptr),    // dispatch_user_assistants
    handler("memory", nullptr),            // handle_memory_method
    handler("proposals", nullptr),         // handle_memory_method
    handler("sealed", nullptr),            // dispatch_sealed
    handler("browser", nullptr),           // dispatch_browser
    handler("catalog", nullptr),           // dispatch_catalog
    handler("context", nullptr),           // handle_context_method
    handler("lending", nullptr),           // dispatch_lending
    handler("config", nullptr),            // dispatch_runtime
    handler("hqSync", nullptr),            // dispatch_runtime
    handler("importZones", nullptr),       // dispatch_runtime
    handler("runtimeState", nullptr),      // dispatch_runtime
    handler("artifacts", nullptr),         // dispatch_artifacts
    handler("notebook", nullptr),          // dispatch_notebooks
    handler("notebooks", nullptr),         // dispatch_notebooks
    handler("featureNotebooks", nullptr),  // dispatch_notebooks
    handler("notebookDb", nullptr),        // dispatch_notebooks
    handler("inference", nullptr),         // dispatch_inference
    handler("reports", nullptr),           // dispatch_host_method
    in_place("runtime", kRuntime),
    in_place("documents", kDocuments),
    in_place("stagedFiles", kStagedFiles),
    in_place("processing", kProcessing),
    in_place("voice", kVoice),
    in_place("plugins", kPlugins),
    in_place("support", kSupport),
    in_place("feedback", kFeedback),
    in_place("updater", kUpdater),
    in_place("salesforce", kSalesforce),
    in_place("graph", kGraph),
    in_place("connectedSystems", kConnectedSystems),
    in_place("intake", kIntake),
};

// ---- the stream table of callStreamJson -----------------------------------------------------

constexpr StreamFamily kStreamFamilies[] = {
    {"chat", nullptr},        // run_chat_stream
    {"runs", nullptr},        // run_recipe_on_own_runtime
    {"voice", nullptr},       // run_voice_stream_method
    {"processing", nullptr},  // run_auto_process_stream
};

}  // namespace

std::span<const Family> call_families() noexcept { return kFamilies; }
std::span<const StreamFamily> stream_families() noexcept { return kStreamFamilies; }

std::string_view method_namespace(std::string_view method) noexcept {
  return method.substr(0, method.find('.'));
}

FacadeReply route_call(std::span<const Family> families, sdk::NorvaKit& kit,
                       std::string_view method, std::string_view params) {
  const std::string_view name = method_namespace(method);
  for (const Family& family : families) {
    if (family.name != name) continue;
    if (!family.in_place) {
      if (family.handler == nullptr) break;
      return family.handler(method, params, kit);
    }
    for (const Operation& op : family.operations) {
      if (op.name == method && op.run != nullptr) return op.run(method, params, kit);
    }
    break;
  }
  return FacadeError::unknown_method(method);
}

FacadeReply route_stream(std::span<const StreamFamily> families, sdk::NorvaKit& kit,
                         std::string_view method, std::string_view params,
                         const EventSink& events) {
  const std::string_view name = method_namespace(method);
  for (const StreamFamily& family : families) {
    if (family.name == name && family.handler != nullptr) {
      return family.handler(kit, method, params, events);
    }
  }
  return FacadeError::unknown_method(method);
}

FacadeReply dispatch_method(sdk::NorvaKit& kit, std::string_view method, std::string_view params) {
  return route_call(kFamilies, kit, method, params);
}

FacadeReply dispatch_stream_method(sdk::NorvaKit& kit, std::string_view method,
                                   std::string_view params, const EventSink& events) {
  return route_stream(kStreamFamilies, kit, method, params, events);
}

}  // namespace norva::dispatch
