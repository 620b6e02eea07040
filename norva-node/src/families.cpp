// The method families of the addon, one line each. A family not listed here answers every call
// as an unknown method ("unknown norva-sdk method: {}").
#include "norva-node/src/families.hpp"

#include "norva-browser-sessions/src/family.hpp"
#include "norva-catalog/src/family.hpp"
#include "norva-chat-sessions/src/assistants/family.hpp"
#include "norva-chat-sessions/src/family.hpp"
#include "norva-context-data/src/family.hpp"
#include "norva-credentials-service/src/family.hpp"
#include "norva-graph-mail/src/family.hpp"
#include "norva-hq-sync/src/families/feature_notebooks.hpp"
#include "norva-hq-sync/src/families/feedback.hpp"
#include "norva-hq-sync/src/families/runtime.hpp"
#include "norva-hq-sync/src/families/support.hpp"
#include "norva-hq-sync/src/families/updater.hpp"
#include "norva-import-zones/src/family.hpp"
#include "norva-inference-service/src/family.hpp"
#include "norva-intake/src/family.hpp"
#include "norva-lending/src/family.hpp"
#include "norva-memory-service/src/family.hpp"
#include "norva-notebooks/src/artifacts/family.hpp"
#include "norva-notebooks/src/family.hpp"
#include "norva-notebooks/src/staged/family.hpp"
#include "norva-plugins-service/src/family.hpp"
#include "norva-recipe/src/family.hpp"
#include "norva-reports/src/family.hpp"
#include "norva-salesforce/src/family.hpp"
#include "norva-voice/src/family.hpp"
#include "norva-work-queue/src/family.hpp"

namespace norva::node {

namespace {

// Keeps the array non-empty while no family is listed.
constexpr const dispatch::FamilyTable* kFamilies[] = {
    nullptr,
    &browser_sessions::kBrowserFamily,
    &catalog::kCatalogFamily,
    &chat_sessions::kChatFamily,
    &chat_sessions::kUserAssistantsFamily,
    &context_data::kContextFamily,
    &credentials_service::kConnectedSystemsFamily,
    &credentials_service::kSealedFamily,
    &inference_service::kInferenceFamily,
    &memory::kMemoryFamily,
    &memory::kProposalsFamily,
    &notebooks::kNotebooksFamily,
    &notebooks::kNotebookFamily,
    &notebooks::kNotebookDbFamily,
    &notebooks::kArtifactsFamily,
    &notebooks::kDocumentsFamily,
    &notebooks::kStagedFilesFamily,
    &notebooks::kProcessingFamily,
    &hq_sync::kRuntimeFamily,
    &hq_sync::kHqSyncFamily,
    &hq_sync::kConfigFamily,
    &hq_sync::kRuntimeStateFamily,
    &import_zones::kImportZonesFamily,
    &hq_sync::kSupportFamily,
    &hq_sync::kUpdaterFamily,
    &hq_sync::kFeatureNotebooksFamily,
    &hq_sync::kFeedbackFamily,
    &plugins_service::kPluginsFamily,
    &recipe::kRunsFamily,
    &reports::kReportsFamily,
    &voice::kVoiceFamily,
    &graph_mail::kGraphFamily,
    &salesforce::kSalesforceFamily,
    &lending::kLendingFamily,
    &intake::kIntakeFamily,
    &work_queue::kJobsFamily,
    &work_queue::kWorkQueueFamily,
    &work_queue::kRunMessagesFamily,
};

}  // namespace

// Needs no set-up call: the array has static storage and constant initialisers, so it is ready
// before dynamic initialisation runs and stays valid for the life of the process. It holds
// pointers, so the tables themselves are not copied into it. The first element is null, so code
// that walks the list has to skip null entries before it reads a table, and the array's length is
// not the number of families: 38 elements stand for 37 tables. A new family needs its header
// included above and the address of its table added to the array.
dispatch::FamilyList addon_families() noexcept { return kFamilies; }

}  // namespace norva::node
