// Whether the connector gate lets a gated operation run.
//
// NORVA_CONNECTOR_ALLOW_MUTATE lets gated operations of "sync1" pass without the institution's
// grant, for work against a development server. The shipped library never reads it: only a
// development build (the test build's second copy of this file, compiled with
// NORVA_RECIPE_DEVELOPMENT_BUILD=1) does.
#include "norva-recipe/src/tools/connector.hpp"

#ifndef NORVA_RECIPE_DEVELOPMENT_BUILD
#define NORVA_RECIPE_DEVELOPMENT_BUILD 0
#endif

namespace norva::recipe {

namespace {

constexpr std::string_view kAllowMutateVariable = "NORVA_CONNECTOR_ALLOW_MUTATE";
constexpr std::string_view kSwitchedProvider = "sync1";

std::string_view trim_blanks(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether the comma-separated `list` names `provider`.
bool listed(std::string_view list, std::string_view provider) noexcept {
  while (true) {
    const size_t comma = list.find(',');
    if (trim_blanks(list.substr(0, comma)) == provider) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

bool connector_op_allowed(const ConnectorContext& context, std::string_view provider,
                          ConnectorEffect effect, const platform::Environment& env) {
  if (effect == ConnectorEffect::Read || effect == ConnectorEffect::Change) return true;
  if (context.granted && context.granted->contains(provider)) return true;
  if constexpr (NORVA_RECIPE_DEVELOPMENT_BUILD != 0) {
    if (provider == kSwitchedProvider) {
      const std::optional<std::string> list = env.get(kAllowMutateVariable);
      return list && listed(*list, provider);
    }
  } else {
    (void)env;
  }
  return false;
}

}  // namespace norva::recipe
