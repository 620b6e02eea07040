// The host interfaces of the recipe side below the kit's host object, with the records they
// exchange: `WorkstationHost`, what a run or a tool reads of this workstation (the recipe run
// settings with their grants, and the operating-system user), and `RecipeRunHost`, the recipe
// runs that chat tools start in a notebook. The kit's host object serves both
// (norva-chat-host/src/host_workstation.cpp and host_recipe_runs.cpp); reach them with
// `host.service<WorkstationHost>()` and `host.service<RecipeRunHost>()`. The recipe runner sits
// above the host and is installed into each kit (norva-chat-host/src/workspace_runs.hpp).
//
// Calls and errors follow the chat host interface (norva-chat/src/context/chat_host.hpp); the
// workstation reads never fail. Records are plain values; any thread may build, read or copy
// them.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-json/src/value_fwd.hpp"

namespace norva::recipe_check {

// The settings a recipe run works under: the capabilities granted by name, the connectors
// granted changes, and the corroboration switches.
struct RecipeRunSettings {
  std::set<std::string, std::less<>> grants;
  std::set<std::string, std::less<>> mutate_connectors;
  bool differential_corroboration = false;
  bool corroboration_text = false;
};

struct OsUser {
  std::string account;
  std::optional<std::string> display_name;
};

class WorkstationHost {
 public:
  static constexpr std::string_view kServiceName = "The workstation settings";

  virtual ~WorkstationHost() = default;

  // Never fails.
  virtual RecipeRunSettings recipe_run_settings(std::stop_token stop) = 0;
  // Never fails; none where the kit keeps the user to itself.
  virtual std::optional<OsUser> host_os_user(std::stop_token stop) = 0;
};

// The result of a recipe run, as the runs family answers it.
using RecipeRunOutcome = json::Value;

class RecipeRunHost {
 public:
  static constexpr std::string_view kServiceName = "Recipe runs";

  virtual ~RecipeRunHost() = default;

  virtual RecipeRunOutcome host_run_recipe(std::string_view notebook_id,
                                           std::string_view recipe_key,
                                           std::optional<std::string_view> institution_id,
                                           std::optional<std::string_view> product_key,
                                           const json::Value& inputs, std::stop_token stop) = 0;
  virtual RecipeRunOutcome host_run_recipe_with_values(std::string_view notebook_id,
                                                       std::string_view recipe_key,
                                                       json::Value submitted,
                                                       std::stop_token stop) = 0;
};

}  // namespace norva::recipe_check
