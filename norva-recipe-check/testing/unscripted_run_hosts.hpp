// Test doubles of the host interfaces of the recipe side that answer no operation: every one fails
// with HostError "{operation} is not scripted" (norva-chat/testing/unscripted_host.hpp). A test
// derives from one, scripts the operations it uses and provides it to its chat host
// (`host.provide<S>(...)`).
//
// Test code only, header only.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-recipe-check/src/run_host.hpp"

namespace norva::recipe_check::testing {

class UnscriptedWorkstationHost : public WorkstationHost {
 public:
  RecipeRunSettings recipe_run_settings(std::stop_token) override {
    chat::testing::unscripted("recipe_run_settings");
  }
  std::optional<OsUser> host_os_user(std::stop_token) override {
    chat::testing::unscripted("host_os_user");
  }
};

class UnscriptedRecipeRunHost : public RecipeRunHost {
 public:
  RecipeRunOutcome host_run_recipe(std::string_view, std::string_view,
                                   std::optional<std::string_view>, std::optional<std::string_view>,
                                   const json::Value&, std::stop_token) override {
    chat::testing::unscripted("host_run_recipe");
  }
  RecipeRunOutcome host_run_recipe_with_values(std::string_view, std::string_view, json::Value,
                                               std::stop_token) override {
    chat::testing::unscripted("host_run_recipe_with_values");
  }
};

}  // namespace norva::recipe_check::testing
