// The JavaScript surface of the addon: every module function, class, method and getter, in the
// order in which they are registered. Within a class, members stand in ascending byte order of
// their names; that is the order of the prototype's properties.
#include "norva-node/src/facade/companions.hpp"
#include "norva-node/src/facade/credentials.hpp"
#include "norva-node/src/facade/host_config.hpp"
#include "norva-node/src/facade/inference.hpp"
#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/lib/promise_method.hpp"

namespace norva::node {

namespace {

using K = Member::Kind;
using companion_methods::companions_active, companion_methods::companions_add,
    companion_methods::companions_list, companion_methods::companions_remove,
    companion_methods::companions_set_active;
using credentials_methods::api_keychain_available, credentials_methods::clear_api_key,
    credentials_methods::clear_secret, credentials_methods::connected_store_available,
    credentials_methods::create_vault, credentials_methods::delete_vault,
    credentials_methods::get_api_key, credentials_methods::get_secret,
    credentials_methods::set_api_key, credentials_methods::set_secret,
    credentials_methods::vault_status;

// A NorvaNodeBridge promise method on the blocking pool (keychain, files) or the call pool.
template <auto Fn, ErrorMapper Mapper>
constexpr CallImpl blocking = promise_method<NodeBridgeNative, Fn, Pool::Blocking, Mapper>;
template <auto Fn, ErrorMapper Mapper>
constexpr CallImpl on_call_pool = promise_method<NodeBridgeNative, Fn, Pool::Call, Mapper>;

constexpr FunctionSpec kFunctions[] = {
    {"startNativeBridgeServer", start_native_bridge_server},
    {"lockWorkspace", lock_workspace},
    {"redirectStdioToFile", redirect_stdio_to_file},
    {"setTerminalStatusLine", set_terminal_status_line},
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
    {"clearNorvaApiKey", K::Method, blocking<clear_api_key, map_keychain_error>},
    {"clearSecret", K::Method, blocking<clear_secret, map_keychain_error>},
    {"companionsActive", K::Method, blocking<companions_active, map_companion_error>},
    {"companionsAdd", K::Method, blocking<companions_add, map_companion_error>},
    {"companionsList", K::Method, blocking<companions_list, map_companion_error>},
    {"companionsRemove", K::Method, blocking<companions_remove, map_companion_error>},
    {"companionsSetActive", K::Method, blocking<companions_set_active, map_companion_error>},
    {"completeInferenceJson", K::Method,
     on_call_pool<inference_calls::complete_json, map_plain_error>},
    {"connectedStoreAvailable", K::Method, blocking<connected_store_available, map_keychain_error>},
    {"countPdfPages", K::Method, bridge_count_pdf_pages},
    {"crateName", K::Getter, bridge_crate_name},
    {"createVault", K::Method, blocking<create_vault, map_keychain_error>},
    {"deleteVault", K::Method, blocking<delete_vault, map_keychain_error>},
    {"doctorHostConfigJson", K::Method, blocking<host_config::doctor_json, map_plain_error>},
    {"extractPdfFramesJson", K::Method, bridge_extract_pdf_frames_json},
    {"getNorvaApiKey", K::Method, blocking<get_api_key, map_keychain_error>},
    {"getSecret", K::Method, blocking<get_secret, map_keychain_error>},
    {"loadHostConfigJson", K::Method, blocking<host_config::load_json, map_plain_error>},
    {"norvaApiKeychainAvailable", K::Method, blocking<api_keychain_available, map_keychain_error>},
    {"openNorvaKit", K::Method, bridge_open_norva_kit},
    {"profilePdfJson", K::Method, bridge_profile_pdf_json},
    {"readPdfMetadataJson", K::Method, bridge_read_pdf_metadata_json},
    {"renderPdfPage", K::Method, bridge_render_pdf_page},
    {"resolveHostConfigJson", K::Method, blocking<host_config::resolve_json, map_plain_error>},
    {"setNorvaApiKey", K::Method, blocking<set_api_key, map_keychain_error>},
    {"setSecret", K::Method, blocking<set_secret, map_keychain_error>},
    {"splitPdfRange", K::Method, bridge_split_pdf_range},
    {"streamInferenceJson", K::Method, on_call_pool<inference_calls::stream_json, map_plain_error>},
    {"updateHostConfigJson", K::Method, blocking<host_config::update_json, map_plain_error>},
    {"vaultStatus", K::Method, blocking<vault_status, map_keychain_error>},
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
