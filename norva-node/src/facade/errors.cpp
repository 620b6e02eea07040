#include "norva-node/src/facade/errors.hpp"

#include <cstdio>
#include <string>

#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/error.hpp"

namespace norva::node {

void write_stderr_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  // One fwrite holds the stream's lock for the whole line.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

AddonError blocking_task_error_to_js(const dispatch::BlockingTaskError& error) {
  return AddonError::generic(error.what());
}

AddonError json_error_to_js(const json::Error& error) { return AddonError::generic(error.what()); }

AddonError display_error_to_js(const std::exception& error) {
  return AddonError::generic(error.what());
}

namespace {

enum class KitErrorLine { NorvaSdk, Keychain, CompanionStore };

AddonError map_failure(std::exception_ptr failure, KitErrorLine) {
  try {
    std::rethrow_exception(failure);
  } catch (const AddonError& e) {
    return e;
  } catch (const dispatch::BlockingTaskError& e) {
    return blocking_task_error_to_js(e);
  } catch (const json::Error& e) {
    return json_error_to_js(e);
  } catch (const norva::Error& e) {
    return display_error_to_js(e);
  } catch (const std::exception& e) {
    // Not one of the system's errors: a fault of the addon itself.
    return AddonError::generic(std::string("internal error: ") + e.what());
  } catch (...) {
    return AddonError::generic("internal error: unknown exception");
  }
}

}  // namespace

AddonError map_sdk_error(std::exception_ptr failure) {
  return map_failure(std::move(failure), KitErrorLine::NorvaSdk);
}
AddonError map_keychain_error(std::exception_ptr failure) {
  return map_failure(std::move(failure), KitErrorLine::Keychain);
}
AddonError map_companion_error(std::exception_ptr failure) {
  return map_failure(std::move(failure), KitErrorLine::CompanionStore);
}
AddonError map_plain_error(std::exception_ptr failure) {
  return map_failure(std::move(failure), KitErrorLine::NorvaSdk);
}

}  // namespace norva::node
