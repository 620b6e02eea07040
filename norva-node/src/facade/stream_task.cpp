#include "norva-node/src/facade/stream_task.hpp"

#include <utility>

namespace norva::node {

CallStreamTask::CallStreamTask(std::string method, std::string params,
                               std::shared_ptr<sdk::NorvaKit> kit,
                               std::shared_ptr<CallbackArg> events)
    : method_(std::move(method)),
      params_(std::move(params)),
      kit_(std::move(kit)),
      events_(std::move(events)) {}

Outcome<CallStreamTask::Started> CallStreamTask::start() {
  if (!method_) return AddonError::generic("CallStreamTask: method already consumed");
  Started started{std::move(*method_), std::move(params_).value_or(std::string())};
  method_.reset();
  params_.reset();
  return started;
}

}  // namespace norva::node
