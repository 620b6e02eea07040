#include "norva-node/src/facade/errors.hpp"

#include <cstdio>
#include <string>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/debug_form.hpp"
#include "norva-json/src/error.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::node {

void write_stderr_line(std::string_view prefix, std::string_view text) {
  std::string line(prefix);
  line.append(debug::log_line_text(text)).push_back('\n');
  // One fwrite holds the stream's lock for the whole line.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {
constexpr std::string_view kSdkLine = "[norva-node] norva-sdk error: ";
constexpr std::string_view kKeychainLine = "[norva-node] keychain error: ";
constexpr std::string_view kCompanionLine = "[norva-node] companion store error: ";
}  // namespace

AddonError sdk_reply_to_js_error(const dispatch::FacadeError& error) {
  if (const sdk::SdkError* kit = error.sdk_error()) return kit_error_to_js(*kit, kSdkLine);
  return AddonError::generic(error.rejection_message());
}

AddonError kit_error_to_js(const sdk::SdkError& error, std::string_view line_prefix) {
  // The command line prints each failure itself, once; its kit writes no line of its own.
  if (sdk::recorded_host_kind() != sdk::HostKind::Cli) write_stderr_line(line_prefix, error.what());
  return AddonError::generic(sdk::friendly_sdk_error_message(error));
}

AddonError blocking_task_error_to_js(const dispatch::BlockingTaskError& error) {
  return AddonError::generic(error.message());
}

AddonError json_error_to_js(const json::Error& error) {
  return AddonError::generic(error.message());
}

AddonError display_error_to_js(const std::exception& error) {
  return AddonError::generic(exception_text(error));
}

namespace {

AddonError map_failure(std::exception_ptr failure, std::string_view kit_line) {
  try {
    std::rethrow_exception(failure);
  } catch (const AddonError& e) {
    return e;
  } catch (const sdk::SdkError& e) {
    return kit_error_to_js(e, kit_line);
  } catch (const dispatch::BlockingTaskError& e) {
    return blocking_task_error_to_js(e);
  } catch (const json::Error& e) {
    return json_error_to_js(e);
  } catch (...) {
    return AddonError::generic(current_exception_text());
  }
}

}  // namespace

AddonError map_sdk_error(std::exception_ptr failure) {
  return map_failure(std::move(failure), kSdkLine);
}
AddonError map_keychain_error(std::exception_ptr failure) {
  return map_failure(std::move(failure), kKeychainLine);
}
AddonError map_companion_error(std::exception_ptr failure) {
  // The companion store's own refusals carry their ready text and write no line.
  try {
    std::rethrow_exception(failure);
  } catch (const sdk::SdkError& e) {
    if (e.kind() == sdk::SdkErrorKind::Companion) return AddonError::generic(e.what());
  } catch (...) {
  }
  return map_failure(std::move(failure), kCompanionLine);
}
AddonError map_plain_error(std::exception_ptr failure) {
  return map_failure(std::move(failure), kSdkLine);
}

}  // namespace norva::node
