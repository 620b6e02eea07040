// Binding context roles for a run: the machine's context views as one run sees them, after the
// roles the caller bound for the run are applied. A pure computation; the context store is never
// changed.
//
// Threads: bind_context_roles any thread; bound_context_views on the evaluating thread of a run,
// which it blocks while the host answers.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"

namespace norva::dalvo {

struct DalvoRunState;

// One context view, as the host lists the context sources of this machine.
struct ContextView {
  std::string source_id;  // `sourceId`
  std::string view;
  std::vector<std::string> columns;
  std::vector<std::string> skipped;
  std::optional<std::string> role;

  friend bool operator==(const ContextView&, const ContextView&) = default;
};

using BoundRoles = std::map<std::string, std::string, std::less<>>;  // role -> source id

// The views of the host's context-source listing (objects with `sourceId`, `view`, `columns`,
// `skipped` and an optional `role`), in its order. A listing of another shape throws DalvoError
// Run naming what is wrong.
std::vector<ContextView> context_views_from_sources(const std::vector<json::Value>& sources);
// A view as the script sees it: {"columns", "role" (null when none), "skipped", "sourceId",
// "view"}.
json::Value context_view_json(const ContextView& view);

// Applies `bound` (in ascending order of role) to `views`. A bound source with no view fails
// with DalvoError Run "the context role {} is bound to the source {}, which has no view on this
// machine; bind a table source's sourceId from list_context_sources".
std::vector<ContextView> bind_context_roles(std::vector<ContextView> views,
                                            const BoundRoles& bound);

// The roles held in a bound list: the role of each view that holds one, in list order.
std::vector<std::string> roles_held(const std::vector<ContextView>& views);

// Asks the run's host for the views and binds the run's bound roles to them; the host's failure
// propagates unchanged.
std::vector<ContextView> bound_context_views(DalvoRunState& state);

}  // namespace norva::dalvo
