/*
 * Answers the callJson methods of two families, each through a table that maps a method name to a
 * handler. A handler parses its parameters first, then does its work through one of two helpers or
 * the kit's connector runner, and returns the reply as JSON text. The helpers move keychain,
 * database and notebook work to the blocking pool and build the service objects anew for each
 * call, so nothing is kept between calls here. Connector calls stay on the calling thread.
 */
#include "norva-credentials-service/src/family.hpp"

#include <fmt/format.h>

#include <string>

#include "norva-credentials-service/src/connected_systems.hpp"
#include "norva-credentials-service/src/connector_runner.hpp"
#include "norva-credentials-service/src/notebook_file.hpp"
#include "norva-credentials-service/src/records.hpp"
#include "norva-credentials-service/src/sealed_values.hpp"
#include "norva-credentials-service/src/value_sealer.hpp"
#include "norva-crypto/src/secret.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/error.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::credentials_service {

namespace {

using dispatch::Call;

// ---- connectedSystems -----------------------------------------------------------------------

// Runs the store work of a connectedSystems method on the blocking pool.
template <class Work>
auto on_credential_store(Call& call, Work&& work) {
  // The task holds the kit by reference, so the kit must outlive it. The operations and the
  // ConnectedSystems that borrows them are both built inside the task and live just as long as the
  // work.
  sdk::NorvaKit& kit = call.kit;
  try {
    return dispatch::run_blocking([&kit, work = std::forward<Work>(work)] {
      VaultOperations operations(process_credential_places());
      ConnectedSystems connected(operations, kit);
      return work(connected);
    });
  } catch (const dispatch::BlockingTaskError& e) {
    // Only a failure of the task machinery is reworded here; errors of other types thrown by the
    // work pass through with their own kind and text.
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::ConnectedSystems,
                                   fmt::format("credential store task failed: {}", e.what()));
  }
}

std::string list(Call& call) {
  return on_credential_store(call, [](ConnectedSystems& connected) {
    return json::to_json(connected.list_connected_systems());
  });
}

std::string set(Call& call) {
  const auto params = json::parse_params<SetParams>(call.params);
  // Setting accepts connector settings only, while clear below accepts the whole field table:
  // "dci_api_key", a fixed field of no connector, is refused here but can be cleared. Checking
  // before the store work means a wrong key never touches the keychain.
  check_connector_setting_key(params.key);
  on_credential_store(call, [params](ConnectedSystems& connected) {
    connected.set_connected_field(params.key, params.value);
    return 0;
  });
  return "null";
}

std::string clear(Call& call) {
  const auto params = json::parse_params<KeyParams>(call.params);
  check_connected_account(params.key);
  // The parameters are captured by value, so the task on the pool works on its own copy.
  on_credential_store(call, [params](ConnectedSystems& connected) {
    connected.clear_connected_field(params.key);
    return 0;
  });
  return "null";
}

std::string reset(Call& call) {
  const bool wiped = on_credential_store(
      call, [](ConnectedSystems& connected) { return connected.reset_connected_systems(); });
  return wiped ? "true" : "false";
}

std::string test(Call& call) {
  const auto params = json::parse_params<ProviderParams>(call.params);
  // The lookup and the check for a test stay outside the try block: a kit without a runner, or a
  // provider without a test, fails the call instead of being reported as a failed test.
  const std::shared_ptr<const KitConnectorRunner> runner = kit_connector_runner(call.kit);
  if (!runner->has_connection_test(params.provider)) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::ConnectedSystems,
                                   fmt::format("{} has no connection test", params.provider));
  }
  try {
    // The default-made stop token can never be signalled, so the test runs until the connector
    // ends it. It gets an empty object as arguments and no grants.
    return json::to_string(runner->call(call.kit, params.provider, "test_connection",
                                        json::Value::object(), CallGrants::None, {}));
  } catch (const std::exception& e) {
    // A test that fails is answered, not failed.
    json::Value::Object failure;
    failure.insert_or_assign("error", json::Value(exception_text(e)));
    failure.insert_or_assign("ok", json::Value(false));
    return json::to_string(json::Value(std::move(failure)));
  }
}

std::string call_operation(Call& call) {
  auto params = json::parse_params<CallParams>(call.params);
  const std::shared_ptr<const KitConnectorRunner> runner = kit_connector_runner(call.kit);
  // Absent parameters become JSON null rather than an empty object, so the operation can tell the
  // two apart.
  json::Value args = params.params ? std::move(*params.params) : json::Value(nullptr);
  try {
    return json::to_string(runner->call(call.kit, params.provider, params.operation,
                                        std::move(args), CallGrants::Installation, {}));
  } catch (const std::exception& e) {
    // Only the failure's text goes on to the caller; its type and kind end here. The runner lookup
    // above is outside the try block, so its kit error keeps its kind.
    throw dispatch::CallFailure::message(exception_text(e));
  }
}

constexpr dispatch::Method kConnectedSystemsMethods[] = {
    {"connectedSystems.list", list},   {"connectedSystems.set", set},
    {"connectedSystems.clear", clear}, {"connectedSystems.reset", reset},
    {"connectedSystems.test", test},   {"connectedSystems.call", call_operation},
};

// ---- sealed ---------------------------------------------------------------------------------

template <json::Record Params>
Params sealed_params(std::string_view text) {
  // Any parsing failure, be it a missing name or a wrong type, is replaced by one fixed text, so
  // the caller sees the expected shape and not the parser's detail.
  try {
    return json::parse_params<Params>(text);
  } catch (const json::Error&) {
    throw dispatch::CallFailure::invalid_params(
        "sealed.* takes notebookId, name, and value or by, each as a string");
  }
}

// Runs `method` with the kit as value sealer (its key fetched on the blocking pool) and the
// kit's notebooks opened on the blocking pool.
template <class Method>
auto with_sealed_values(Call& call, Method&& method) {
  sdk::NorvaKit& kit = call.kit;
  platform::Env& env = kit.env();
  // The sealer asks for its key through this callback, and each request runs as its own task on
  // the pool. The `create` flag is passed on unchanged, so the sealer decides whether a missing
  // key may be made.
  KeyedValueSealer sealer(
      [&kit](bool create) {
        return dispatch::run_blocking([&kit, create] {
          VaultOperations operations(process_credential_places());
          return ConnectedSystems(operations, kit).sealed_values_key(create);
        });
      },
      env);
  // Built over the sealer, so it is declared after it and destroyed before it. Both are locals: a
  // method must return finished data, never a reference into either.
  SealedValues values(
      sealer,
      [&kit, &env](std::string_view reference) {
        // The view's characters are copied first, so the task does not depend on the caller's
        // buffer.
        const std::string owned(reference);
        return dispatch::run_blocking(
            [&kit, &env, owned] { return open_registered_notebook(kit, owned, env); });
      },
      env);
  // The method itself runs on the calling thread; only the key fetch and the notebook opening hop
  // to the pool.
  return method(values);
}

std::string keep(Call& call) {
  const auto params = sealed_params<KeepParams>(call.params);
  with_sealed_values(call, [&](SealedValues& values) {
    values.keep(params);
    return 0;
  });
  return "null";
}

std::string reads(Call& call) {
  const auto params = sealed_params<ReadsParams>(call.params);
  return with_sealed_values(
      call, [&](SealedValues& values) { return json::to_json(SealedReads{values.reads(params)}); });
}

std::string reveal(Call& call) {
  const auto params = sealed_params<RevealParams>(call.params);
  return with_sealed_values(call, [&](SealedValues& values) {
    RevealedValue revealed{values.reveal(params)};
    std::string reply = json::to_json(revealed);
    // Wiping comes after the reply is written, since to_json reads the value; done earlier, the
    // caller would get a wiped value.
    crypto::wipe(revealed.value);
    return reply;
  });
}

constexpr dispatch::Method kSealedMethods[] = {
    {"sealed.keep", keep},
    {"sealed.reads", reads},
    {"sealed.reveal", reveal},
};

}  // namespace

// Failures of the runtime-state store are wrapped as the kit's RuntimeState error on the way out,
// so the handlers above need no catch for them.
const dispatch::FamilyTable kConnectedSystemsFamily{
    .name = "connectedSystems",
    .json = kConnectedSystemsMethods,
    .translate = dispatch::translate_errors<
        dispatch::Wraps<runtime_state::RuntimeStateError, sdk::SdkErrorKind::RuntimeState>>};
const dispatch::FamilyTable kSealedFamily{.name = "sealed", .json = kSealedMethods};

}  // namespace norva::credentials_service
