/*
 * Gives scripts read access to the context views: one member runs a query, one lists the views and
 * one resolves a role to a view name. A query is screened for write keywords, has its parameters
 * turned into JSON, and then waits in a process-wide lane while the run's host executes it. Rows
 * come back as JSON and are converted to script values. The older names are built by the same spec
 * functions, so they behave alike.
 */
#include "norva-dalvo/src/modules/context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "norva-context-data/src/context_host.hpp"
#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/member.hpp"
#include "norva-dalvo/src/roles.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-tools/src/read_only_sql.hpp"
#include "norva-sqlite/src/query_lane.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;
using sl::ParamType;

// The process's lane for the SQL of recipe scripts: 4 queries run at once and 4 more wait; the
// rest are refused at once.
sqlite::QueryLane& script_sql_lane() {
  // A function-local static is initialised once even under concurrent first calls, so all runs in
  // the process share these limits.
  static NoDestructor<sqlite::QueryLane> lane(sqlite::QueryLane::Sizes{4, 4});
  return *lane;
}

// The query's parameters: none for None, a list's elements, or the one value.
std::vector<json::Value> query_params(const json::Value& params) {
  if (params.is_null()) return {};
  // Only the outer list is spread: [1, 2] binds two values, while [[1, 2]] binds one value that is
  // itself a list.
  if (const json::Value::Array* items = params.as_array()) {
    return std::vector<json::Value>(items->begin(), items->end());
  }
  return {params};
}

sl::Value query_member(sl::Thread& thread, std::string_view caller, std::string_view sql,
                       const std::optional<sl::Value>& params, std::optional<int32_t> max_rows) {
  // This comes before the parameters are converted and before a lane slot is taken, so a refused
  // statement costs neither.
  if (std::optional<std::string> refused = notebook_tools::find_write_keyword(sql)) {
    member_fail(*refused);
  }
  std::vector<json::Value> bound;
  if (params) bound = query_params(value_to_json(thread, *params));
  const int32_t limit = max_rows.value_or(kDefaultContextRows);
  // The check has to precede the unsigned cast below, where -1 would turn into
  // 18446744073709551615 and amount to no limit.
  if (limit < 1) member_fail(fmt::format("{}: max_rows must be positive, got {}", caller, limit));
  DalvoRunState& state = member_run_state();
  // The lane wraps the whole blocking host call, so a slot stays taken until the query ends. That
  // blocking also keeps the by-reference captures of sql, bound and limit valid while the host
  // uses them.
  const json::Value rows = script_sql_lane().run([&] {
    return host_call(state, [&](chat::ChatHost& host, std::stop_token stop) {
      return host.service<context_data::ContextHost>().host_query_context(
          sql, bound, static_cast<uint64_t>(limit), std::move(stop));
    });
  });
  if (!rows.is_array()) {
    member_fail(fmt::format("{}: the context query answered no list of rows", caller));
  }
  return json_to_value(thread, rows);
}

sl::Value views_member(sl::Thread& thread) {
  json::Value::Array out;
  for (const ContextView& view : bound_context_views(member_run_state())) {
    out.push_back(context_view_json(view));
  }
  return json_to_value(thread, json::Value(std::move(out)));
}

sl::Value view_member(sl::Thread& thread, std::string_view role) {
  const DalvoRunState& state = member_run_state();
  const std::vector<std::string>& declared = state.header.context;
  // Declaration is checked before the lookup, so an undeclared role gets this message even when a
  // source on the machine holds it.
  if (std::find(declared.begin(), declared.end(), role) == declared.end()) {
    const std::string quoted = json::debug_quoted(role);
    member_fail(fmt::format(
        "norva.context.view: {} is not in this recipe's CONTEXT; declare every role the recipe "
        "reads, e.g. CONTEXT = [{}]",
        quoted, quoted));
  }
  // The first view with the role wins if several carry it.
  for (const ContextView& view : state.context_views) {
    if (view.role == role) return sl::new_string(sl::heap_of(thread), view.view);
  }
  member_fail(fmt::format("norva.context.view: no context source holds the role {}",
                          json::debug_quoted(role)));
}

std::shared_ptr<const sl::NativeSpec> query_spec(std::string name, std::string_view doc) {
  // Copied before name is moved into make_member. The callback keeps this copy for its error
  // texts, so a call through the older name reports "query: max_rows must be positive, got 0".
  std::string caller = name;
  return make_member(std::move(name), doc,
                     {required_param("sql", ParamType::Str), optional_param("params"),
                      optional_param("max_rows", ParamType::Int)},
                     [caller = std::move(caller)](sl::Thread& thread, const sl::Arguments& args) {
                       // An omitted params stays empty and binds nothing. An explicit None ends
                       // the same way, since it converts to JSON null, which query_params maps to
                       // an empty list.
                       std::optional<sl::Value> params;
                       if (args.given(1)) params = args[1];
                       std::optional<int32_t> max_rows;
                       if (args.given(2)) max_rows = args.int32(2);
                       return query_member(thread, caller, args.str(0), params, max_rows);
                     });
}

std::shared_ptr<const sl::NativeSpec> views_spec(std::string name, std::string_view doc) {
  return make_member(std::move(name), doc, {},
                     [](sl::Thread& thread, const sl::Arguments&) { return views_member(thread); });
}

}  // namespace

MemberTable context_member_table() {
  return {
      query_spec("norva.context.query",
                 "One read-only `SELECT` over the context views; rows as dicts keyed by column "
                 "name.\n"
                 "Name the view with `norva.context.view(role)`; bind values with `?`."),
      views_spec("norva.context.views",
                 "The context views on this machine as `[{sourceId, view, role, columns, "
                 "skipped}]`."),
      make_member("norva.context.view",
                  "The view name a `CONTEXT` role resolves to on this machine, for `query`.",
                  {required_param("role", ParamType::Str)},
                  [](sl::Thread& thread, const sl::Arguments& args) {
                    return view_member(thread, args.str(0));
                  }),
  };
}

// There is no older name here for the role lookup, only for the query and the listing.
MemberTable context_legacy_rows() {
  return {
      query_spec("query", "Older name of `norva.context.query(sql, params=, max_rows=)`."),
      views_spec("context_views", "Older name of `norva.context.views()`."),
  };
}

}  // namespace norva::dalvo
