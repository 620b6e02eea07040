// lockWorkspace, WorkspaceLockHandle.release and redirectStdioToFile: synchronous, on the
// JavaScript thread. The lock and the redirection themselves are pending.hpp's.
#include <fmt/format.h>

#include <string>

#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/values.hpp"

namespace norva::node {

napi_value lock_workspace(const Call& c) {
  std::string dir = to_string(c.env, c.arg(0));
  std::unique_ptr<pending::HeldWorkspaceLock> lock =
      run_sync(map_plain_error, [&] { return pending::lock_workspace(dir); });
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
    pending::redirect_stdio_to_file(path);
  } catch (const std::exception& e) {
    throw AddonError::generic(fmt::format("{}: {}", path, e.what()));
  }
  return js_string(c.env, path);
}

}  // namespace norva::node
