// The gate and the gated call path: the one place that knows whether this build honours
// NORVA_CONNECTOR_ALLOW_MUTATE. The shipped library compiles it without the switch; the test
// program norva_connectors_dev_tests compiles a second copy with
// NORVA_CONNECTORS_DEVELOPMENT_BUILD=1. Keep nothing else in this file: the test program's copy
// stands in for the library's object as a whole.
#include <fmt/format.h>

#include <algorithm>

#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/log.hpp"

#ifndef NORVA_CONNECTORS_DEVELOPMENT_BUILD
#define NORVA_CONNECTORS_DEVELOPMENT_BUILD 0
#endif

namespace norva::connectors {

namespace {

// A constant rather than a preprocessor branch, so both builds compile the same statements and
// differ only in this value.
constexpr bool kDevelopmentBuild = NORVA_CONNECTORS_DEVELOPMENT_BUILD != 0;
constexpr std::string_view kAllowMutateVariable = "NORVA_CONNECTOR_ALLOW_MUTATE";
// The providers that honour the variable.
constexpr std::string_view kLegacyAllowance[] = {"sync1"};

bool on_legacy_allowance(std::string_view provider) noexcept {
  return std::find(std::begin(kLegacyAllowance), std::end(kLegacyAllowance), provider) !=
         std::end(kLegacyAllowance);
}

// Whether the variable lists `provider` among its comma-separated, trimmed pieces.
bool variable_lists(const platform::Environment& environment, std::string_view provider) {
  // An unset variable, or one that is not valid UTF-8, lists no provider. The check comes before
  // the trimming, which works on Unicode text.
  const std::optional<std::string> value = environment.get(kAllowMutateVariable);
  if (!value || !json::is_valid_utf8(*value)) return false;
  std::string_view rest = *value;
  while (true) {
    const size_t comma = rest.find(',');
    // For "a, sync1" the first pass compares "a" and the second " sync1", trimmed to "sync1".
    // Without a further comma `comma` is npos and substr takes all of `rest`, so the last piece is
    // compared before the loop gives up.
    if (json::trim_unicode(rest.substr(0, comma)) == provider) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Never returns, so the code after a refusal may rely on the refused case being gone:
// call_connector uses the connector pointer without a second null test, and its default case needs
// no break.
[[noreturn]] void refuse(GrantError grant) { throw ConnectorError::refused(std::move(grant)); }

}  // namespace

// False for every provider when kDevelopmentBuild is false. call_connector also hands the result
// to the MutateNotGranted refusal, so that text agrees with what connector_op_allowed would
// accept.
bool honours_allow_mutate(std::string_view provider) noexcept {
  return kDevelopmentBuild && on_legacy_allowance(provider);
}

// Decides from the effect, the grants and the allowance; `context.read_only` is not looked at, so
// a caller other than call_connector must test it itself.
bool connector_op_allowed(const ConnectorContext& context, std::string_view provider, Effect effect,
                          const platform::Environment& environment) {
  if (effect == Effect::Read || effect == Effect::Write) return true;
  // Denies by default: Unknown, and any effect added later, stops here instead of reaching the
  // grant test.
  if (effect != Effect::Mutate && effect != Effect::Send) return false;
  // A context without a granted set grants nothing.
  if (context.granted && context.granted->contains(provider)) return true;
  // The build test comes first, so the environment is left unread unless this build honours the
  // variable for this provider.
  return honours_allow_mutate(provider) && variable_lists(environment, provider);
}

json::Value call_connector(ConnectorHost& host, const ConnectorContext& context,
                           std::string_view provider, std::string_view operation, json::Value args,
                           std::stop_token stop, const sdk::OperatorLineWriter& lines) {
  const Connector* connector = find_connector(provider);
  if (connector == nullptr) refuse(GrantError::unknown_provider(provider));
  const Effect effect = connector->effect(operation);
  switch (effect) {
    case Effect::Read: break;
    case Effect::Write:
      if (context.read_only) refuse(GrantError::read_only(provider, operation));
      break;
    case Effect::Mutate:
    case Effect::Send: {
      if (context.read_only) refuse(GrantError::read_only(provider, operation));
      if (!connector_op_allowed(context, provider, effect, host.host_environment())) {
        if (effect == Effect::Send) refuse(GrantError::send_not_granted(provider));
        refuse(GrantError::mutate_not_granted(provider, operation, honours_allow_mutate(provider)));
      }
      // Written before the connector runs, so the operator sees the line even when the call then
      // fails.
      lines(fmt::format("[connect] running gated {} op {}/{}\n",
                        effect == Effect::Mutate ? "MUTATE" : "SEND", provider, operation));
      if (kDevelopmentBuild && !context.granted->contains(provider)) {
        sdk::log_warn("norva_connectors::gate",
                      "connect: {}/{} runs without the institution's grant because {} lists {} "
                      "(development build only)",
                      provider, operation, kAllowMutateVariable, provider);
      }
      break;
    }
    default: refuse(GrantError::unknown_operation(provider, operation));
  }
  return connector->call(host, context, operation, std::move(args), std::move(stop));
}

json::Value call_connector(ConnectorHost& host, const ConnectorContext& context,
                           std::string_view provider, std::string_view operation, json::Value args,
                           std::stop_token stop) {
  return call_connector(host, context, provider, operation, std::move(args), std::move(stop),
                        sdk::operator_line_writer());
}

}  // namespace norva::connectors
