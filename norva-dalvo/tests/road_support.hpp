// What the script-run tests share: the addon's run time attached for the test's length (the
// road runs its reach check and its evaluation on the blocking pool), and a run that answers the
// script's JSON value or the run's error text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-dalvo/src/road/script_run.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::dalvo::testing {

// The end of one run: the value's compact JSON text, or the error's display text.
struct RunEnd {
  std::optional<std::string> value;
  std::string error;
  recipe::ScriptRunResult result;
};

inline RunEnd ended(const std::function<recipe::ScriptRunResult()>& run) {
  RunEnd end;
  try {
    end.result = run();
    end.value = end.result.value ? json::to_string(*end.result.value) : "none";
  } catch (const norva::Error& e) {
    end.error = e.message();
  }
  return end;
}

inline RunEnd run_script(std::shared_ptr<chat::ChatHost> host, std::string_view script,
                         const recipe::RecipeRunContext& run = {}, std::stop_token stop = {},
                         const ScriptRunOptions& options = {}) {
  return ended([&] { return run_dalvo_script(std::move(host), script, run, stop, options); });
}

// A run context whose grants hold the browser (its steps report no shortfall).
inline recipe::RecipeRunContext browser_granted() {
  recipe::RecipeRunContext run;
  auto grants = std::make_shared<recipe_check::CapabilitySet>();
  grants->insert(recipe_check::RecipeCapability{recipe_check::CapabilityKind::Browser, {}});
  run.grants = std::move(grants);
  return run;
}

// The addon's run time, attached for the life of the object.
class RuntimeAttachment {
 public:
  RuntimeAttachment() : runtime_(dispatch::attach_runtime()) {}
  ~RuntimeAttachment() { dispatch::detach_runtime(); }
  RuntimeAttachment(const RuntimeAttachment&) = delete;
  RuntimeAttachment& operator=(const RuntimeAttachment&) = delete;

 private:
  std::shared_ptr<dispatch::Runtime> runtime_;
};

class RoadTest : public ::testing::Test {
 private:
  RuntimeAttachment runtime_;
};

}  // namespace norva::dalvo::testing
