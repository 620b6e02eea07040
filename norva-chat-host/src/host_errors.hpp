// How the host's workspace and context-data operations turn the errors of the kit and its stores
// into host errors.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

#include "norva-catalog-store/src/error.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-context/src/error.hpp"
#include "norva-notebook-index/src/error.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::chat_host {

// How a catalog store failure reads: inside the kit's catalog error, or with its own text.
enum class StoreText : uint8_t { CatalogError, Own };

// Runs `f`, turning a kit error into a host error with its display text, and a store's own error
// into one with its text (a context store error inside the kit's context error; a catalog store
// error inside the kit's catalog error when `catalog` says so). A HostError passes unchanged.
template <class F>
decltype(auto) with_host_errors(F&& f, StoreText catalog = StoreText::CatalogError) {
  using chat::HostError;
  using sdk::SdkError;
  using sdk::SdkErrorKind;
  try {
    return std::forward<F>(f)();
  } catch (const HostError&) {
    throw;
  } catch (const SdkError& e) {
    throw HostError(e.what(), chat::HostErrorKind::Failed, std::current_exception());
  } catch (const catalog::CatalogStoreError& e) {
    if (catalog == StoreText::Own) {
      throw HostError(e.what(), chat::HostErrorKind::Failed, std::current_exception());
    }
    const SdkError wrapped = SdkError::wrap(SdkErrorKind::Catalog, std::current_exception());
    throw HostError(wrapped.what(), chat::HostErrorKind::Failed, std::current_exception());
  } catch (const context::ContextStoreError&) {
    const SdkError wrapped = SdkError::wrap(SdkErrorKind::Context, std::current_exception());
    throw HostError(wrapped.what(), chat::HostErrorKind::Failed, std::current_exception());
  } catch (const notebook_index::NotebookIndexError& e) {
    throw HostError(e.what(), chat::HostErrorKind::Failed, std::current_exception());
  }
}

}  // namespace norva::chat_host
