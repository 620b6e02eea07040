#include "norva-plugins-service/src/plugin_errors.hpp"

#include "norva-catalog-store/src/error.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-hq-sync/src/error.hpp"
#include "norva-plugins/src/error.hpp"

namespace norva::plugins_service {

namespace {

// The plugin file's own text, as the service's refusals read; the file error is not kept.
sdk::SdkError plugin_failure(const plugins::PluginError& error, const std::exception_ptr&) {
  return sdk::SdkError::with_text(sdk::SdkErrorKind::Plugin, plugins::plugin_error_text(error));
}

}  // namespace

std::optional<sdk::SdkError> translate_plugin_errors(const std::exception_ptr& error) {
  return dispatch::translate_errors<
      dispatch::Maps<plugins::PluginError, plugin_failure>,
      dispatch::Wraps<catalog::CatalogStoreError, sdk::SdkErrorKind::Catalog>,
      dispatch::Wraps<hq_sync::HqSyncError, sdk::SdkErrorKind::HqSync>>(error);
}

}  // namespace norva::plugins_service
