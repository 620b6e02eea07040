// lockWorkspace, WorkspaceLockHandle.release, redirectStdioToFile and setTerminalStatusLine:
// synchronous, on the JavaScript thread. The lock and the redirection themselves are the
// platform layer's, the status line the log subscriber's.
#include <fmt/format.h>

#include <string>

#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/values.hpp"
#include "norva-platform/src/stdio_redirect.hpp"
#include "norva-platform/src/workspace_lock.hpp"
#include "norva-sdk/src/logging.hpp"

namespace norva::node {

namespace {

// A workspace held by another process says so with a prefix of its own, which the desktop
// application looks for; every other failure is its text alone.
AddonError map_workspace_lock_error(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const platform::WorkspaceLockError& e) {
    if (e.kind() == platform::WorkspaceLockErrorKind::Held) {
      return AddonError::generic(fmt::format("WORKSPACE_HELD: {}", e.message()));
    }
    return AddonError::generic(e.message());
  } catch (...) {
    return map_plain_error(std::current_exception());
  }
}

}  // namespace

napi_value lock_workspace(const Call& c) {
  std::string dir = to_string(c.env, c.arg(0));
  platform::WorkspaceLock lock =
      run_sync(map_workspace_lock_error, [&] { return platform::acquire_workspace_lock(dir); });
  // Should the instance not be made, the lock goes with the native value, released at once.
  return new_instance(c.env, std::make_unique<WorkspaceLockNative>(std::move(lock)));
}

napi_value lock_release(const Call& c) {
  Native* native = unwrap_instance(c.env, c.self, WorkspaceLockNative::kClass);
  ExclusiveBorrow borrow(native);
  static_cast<WorkspaceLockNative*>(native)->release();
  return js_undefined(c.env);
}

napi_value redirect_stdio_to_file(const Call& c) {
  std::string path = to_string(c.env, c.arg(0));
  try {
    platform::redirect_stdio_to_file(path);
  } catch (const std::exception& e) {
    throw AddonError::generic(fmt::format("{}: {}", path, exception_text(e)));
  }
  return js_string(c.env, path);
}

napi_value set_terminal_status_line(const Call& c) {
  sdk::set_status_line(to_optional_string(c.env, c.arg(0)).value_or(""));
  return js_undefined(c.env);
}

}  // namespace norva::node
