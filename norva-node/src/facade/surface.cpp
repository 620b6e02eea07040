// The JavaScript surface of the addon: every module function, class, method and getter, in the
// order in which they are registered. Within a class, members stand in ascending byte order of
// their names; that is the order of the prototype's properties.
#include "norva-node/src/facade/methods.hpp"

namespace norva::node {

namespace {

using K = Member::Kind;

constexpr FunctionSpec kFunctions[] = {
    {"startNativeBridgeServer", start_native_bridge_server},
    {"lockWorkspace", lock_workspace},
    {"redirectStdioToFile", redirect_stdio_to_file},
};

constexpr Member kKitHandle[] = {
    {"callBytesJson", K::Method, kit_call_bytes_json},
    {"callJson", K::Method, kit_call_json},
    {"callJsonWithBytes", K::Method, kit_call_json_with_bytes},
    {"callStreamJson", K::Method, kit_call_stream_json},
    {"cancelChat", K::Method, kit_cancel_chat},
    {"registerBrowserTransport", K::Method, kit_register_browser_transport},
};

constexpr Member kNodeBridge[] = {
    {"cinchPdf", K::Method, bridge_cinch_pdf},
    {"clearNorvaApiKey", K::Method, bridge_clear_norva_api_key},
    {"clearSecret", K::Method, bridge_clear_secret},
    {"companionsActive", K::Method, bridge_companions_active},
    {"companionsAdd", K::Method, bridge_companions_add},
    {"companionsList", K::Method, bridge_companions_list},
    {"companionsRemove", K::Method, bridge_companions_remove},
    {"companionsSetActive", K::Method, bridge_companions_set_active},
    {"completeInferenceJson", K::Method, bridge_complete_inference_json},
    {"connectedStoreAvailable", K::Method, bridge_connected_store_available},
    {"countPdfPages", K::Method, bridge_count_pdf_pages},
    {"crateName", K::Getter, bridge_crate_name},
    {"createVault", K::Method, bridge_create_vault},
    {"deleteVault", K::Method, bridge_delete_vault},
    {"doctorHostConfigJson", K::Method, bridge_doctor_host_config_json},
    {"extractPdfFramesJson", K::Method, bridge_extract_pdf_frames_json},
    {"getNorvaApiKey", K::Method, bridge_get_norva_api_key},
    {"getSecret", K::Method, bridge_get_secret},
    {"loadHostConfigJson", K::Method, bridge_load_host_config_json},
    {"norvaApiKeychainAvailable", K::Method, bridge_norva_api_keychain_available},
    {"openNorvaKit", K::Method, bridge_open_norva_kit},
    {"profilePdfJson", K::Method, bridge_profile_pdf_json},
    {"readPdfMetadataJson", K::Method, bridge_read_pdf_metadata_json},
    {"renderPdfPage", K::Method, bridge_render_pdf_page},
    {"resolveHostConfigJson", K::Method, bridge_resolve_host_config_json},
    {"setNorvaApiKey", K::Method, bridge_set_norva_api_key},
    {"setSecret", K::Method, bridge_set_secret},
    {"splitPdfRange", K::Method, bridge_split_pdf_range},
    {"streamInferenceJson", K::Method, bridge_stream_inference_json},
    {"updateHostConfigJson", K::Method, bridge_update_host_config_json},
    {"vaultStatus", K::Method, bridge_vault_status},
};

constexpr Member kBridgeServer[] = {
    {"address", K::Getter, server_address},
    {"close", K::Method, server_close},
    {"closeConnection", K::Method, server_close_connection},
    {"send", K::Method, server_send},
};

constexpr Member kWorkspaceLock[] = {
    {"release", K::Method, lock_release},
};

constexpr ClassSpec kClasses[] = {
    {ClassId::KitHandle, nullptr, kKitHandle},
    {ClassId::NodeBridge, bridge_constructor, kNodeBridge},
    {ClassId::BridgeServer, nullptr, kBridgeServer},
    {ClassId::WorkspaceLock, nullptr, kWorkspaceLock},
};

}  // namespace

std::span<const FunctionSpec> module_functions() { return kFunctions; }
std::span<const ClassSpec> module_classes() { return kClasses; }

}  // namespace norva::node
