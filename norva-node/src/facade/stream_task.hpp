// The unit of work of one callStreamJson call: filled on the JavaScript thread, run once on a
// pool thread, and dropped (with its share of the kit and its event callback) once the promise
// has settled.
//
// start() moves the method and parameter texts out of the task, which then records that they
// are gone: a task started a second time fails with "CallStreamTask: method already consumed"
// instead of routing an empty method. The kit share keeps the kit open for the whole run, even
// when JavaScript collects the handle meanwhile.
//
// Threads: filled on the JavaScript thread, started on one pool thread; never shared between
// two running threads.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "norva-node/src/lib/promise.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::node {

class CallbackArg;

class CallStreamTask {
 public:
  CallStreamTask(std::string method, std::string params, std::shared_ptr<sdk::NorvaKit> kit,
                 std::shared_ptr<CallbackArg> events);

  struct Started {
    std::string method;
    std::string params;
  };
  Outcome<Started> start();

  sdk::NorvaKit& kit() const noexcept { return *kit_; }
  const std::shared_ptr<CallbackArg>& events() const noexcept { return events_; }

 private:
  std::optional<std::string> method_;
  std::optional<std::string> params_;
  std::shared_ptr<sdk::NorvaKit> kit_;
  std::shared_ptr<CallbackArg> events_;
};

}  // namespace norva::node
