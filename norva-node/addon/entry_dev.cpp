// The Node-API module entry of the development addon libnorva_node_dev.node: the shipped addon
// plus the browser engine's test network on every kit it opens, for the browser tests. Built
// with the tests and never installed.
//
//   NORVA_BROWSER_TEST_HOSTS   names that resolve to 127.0.0.1 (and count as public), separated
//                              by commas: "bank.example,portal.example"
//   NORVA_BROWSER_TEST_LIMITS  shortened limits in milliseconds: "element_wait=2000,settle=300"
#include <node_api.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "norva-browser-sessions/testing/test_state.hpp"
#include "norva-browser/testing/test_network.hpp"
#include "norva-node/src/facade/kit_open_hook.hpp"
#include "norva-node/src/lib/call.hpp"

namespace {

using norva::browser::testing::ShortLimits;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Calls `each` with every non-empty piece of `text` between commas.
template <class Each>
void for_each_piece(std::string_view text, Each each) {
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) each(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

ShortLimits read_limits(std::string_view text) {
  ShortLimits limits;
  for_each_piece(text, [&](std::string_view piece) {
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view name = piece.substr(0, equals);
    const auto value = std::chrono::milliseconds(std::stoll(std::string(piece.substr(equals + 1))));
    if (name == "host_request") limits.host_request = value;
    if (name == "element_wait") limits.element_wait = value;
    if (name == "option_wait") limits.option_wait = value;
    if (name == "hand_off_field") limits.hand_off_field = value;
    if (name == "download_start") limits.download_start = value;
    if (name == "page_load") limits.page_load = value;
    if (name == "settle") limits.settle = value;
  });
  return limits;
}

void use_test_browser_network(norva::sdk::NorvaKit& kit) {
  const std::string hosts = variable("NORVA_BROWSER_TEST_HOSTS");
  const std::string limits = variable("NORVA_BROWSER_TEST_LIMITS");
  if (hosts.empty() && limits.empty()) return;
  norva::browser::testing::TestNameResolver::Names names;
  for_each_piece(hosts, [&](std::string_view host) { names[std::string(host)] = {"127.0.0.1"}; });
  auto resolver = std::make_shared<norva::browser::testing::TestNameResolver>(std::move(names));
  norva::browser_sessions::testing::use_test_network(
      kit, norva::browser::testing::test_network(resolver, read_limits(limits).make()));
}

}  // namespace

NAPI_MODULE_INIT() {
  norva::node::set_kit_opened_hook(use_test_browser_network);
  return norva::node::init_module(env, exports);
}
