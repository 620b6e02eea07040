/*
 * Answers a script's questions about its run and fetches URLs for it. The spec builders wrap the
 * bodies as native members, and the table functions register those builders under the dotted names
 * and again under the legacy ones, so a change to a body reaches both. The user and fetch bodies
 * go to the host through host_call and turn a JSON object into a script value, while param_member
 * answers from the run state alone.
 */
#include "norva-dalvo/src/modules/run.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-dalvo/src/capabilities.hpp"
#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/member.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-recipe-check/src/run_host.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;
using sl::ParamType;

sl::Value user_member(sl::Thread& thread) {
  DalvoRunState& state = member_run_state();
  const std::optional<recipe_check::OsUser> user =
      host_call(state, [](chat::ChatHost& host, std::stop_token stop) {
        return host.service<recipe_check::WorkstationHost>().host_os_user(std::move(stop));
      });
  if (!user) return sl::Value::none();
  json::Value::Object out{{"account", json::Value(user->account)}};
  // A missing display name becomes null, so the key is present either way and a script can read it
  // without testing for it first.
  out.insert_or_assign("display_name",
                       user->display_name ? json::Value(*user->display_name) : json::Value());
  return json_to_value(thread, json::Value(std::move(out)));
}

sl::Value web_get_member(sl::Thread& thread, std::string_view url) {
  DalvoRunState& state = member_run_state();
  // The grant check stands ahead of the host call, so a refusal stops the script before a request
  // goes out.
  check_capability_grant(RecipeCapability{CapabilityKind::Connector, "web"}, *state.run.grants,
                         "fetch");
  const connectors::HttpReply reply =
      host_call(state, [&](chat::ChatHost& host, std::stop_token stop) {
        return host.service<connectors::ConnectorHost>().host_fetch_url(url, std::move(stop));
      });
  // The status is passed on unjudged: a 404 reply is an ordinary result for the script to test. A
  // JSON string holds text, so bytes of the body that are not valid UTF-8 do not survive
  // utf8_lossy.
  json::Value::Object out{{"body", json::Value(json::utf8_lossy(reply.body))},
                          {"status", json::Value(static_cast<uint64_t>(reply.status))}};
  return json_to_value(thread, json::Value(std::move(out)));
}

std::shared_ptr<const sl::NativeSpec> param_spec(std::string name, std::string_view doc) {
  // Copied before name is moved away; the closure owns this copy, since the member runs after the
  // builder has returned.
  std::string caller = name;
  return make_member(std::move(name), doc, {required_param("name", ParamType::Str)},
                     [caller = std::move(caller)](sl::Thread& thread, const sl::Arguments& args) {
                       return param_member(thread, caller, args.str(0));
                     });
}

std::shared_ptr<const sl::NativeSpec> user_spec(std::string name, std::string_view doc) {
  return make_member(std::move(name), doc, {},
                     [](sl::Thread& thread, const sl::Arguments&) { return user_member(thread); });
}

std::shared_ptr<const sl::NativeSpec> get_spec(std::string name, std::string_view doc) {
  return make_member(std::move(name), doc, {required_param("url", ParamType::Str)},
                     [](sl::Thread& thread, const sl::Arguments& args) {
                       return web_get_member(thread, args.str(0));
                     });
}

}  // namespace

sl::Value param_member(sl::Thread& thread, std::string_view caller, std::string_view name) {
  const DalvoRunState& state = member_run_state();
  if (const auto it = state.params.find(name); it != state.params.end()) {
    return json_to_value(thread, it->second);
  }
  // The header is searched only to tell a parameter left out from a misspelt one. With PARAMS
  // declaring limit and region and the caller giving limit=5, param("limit") is 5, param("region")
  // is None and param("regoin") fails.
  for (const recipe_check::ParamDecl& declared : state.header.params) {
    if (declared.name == name) return sl::Value::none();
  }
  member_fail(
      fmt::format("{}: this recipe's PARAMS declares no {}", caller, json::debug_quoted(name)));
}

MemberTable run_member_table() {
  return {
      param_spec("norva.run.param",
                 "A parameter declared in `PARAMS`; an optional one the caller omitted is `None`."),
      user_spec("norva.run.user",
                "The person signed in to this machine, `{\"account\", \"display_name\"}`, or "
                "`None` on\n"
                "a host with no interactive user."),
  };
}

MemberTable web_member_table() {
  return {get_spec("norva.connectors.web.get",
                   "GET a URL as `{\"status\", \"body\"}`, through the host's egress policy.")};
}

MemberTable run_legacy_rows() {
  return {
      param_spec("param", "Older name of `norva.run.param(name)`."),
      user_spec("officer", "Older name of `norva.run.user()`."),
      get_spec("fetch", "Older name of `norva.connectors.web.get(url)`."),
  };
}

}  // namespace norva::dalvo
