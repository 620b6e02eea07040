// The method table of a family: what a subsystem component exports so that the addon can route
// calls to it.
//
// A family is the part of a method name before the first dot ("notebooks" in
// "notebooks.list"). A subsystem component defines one FamilyTable per family it serves, as a
// constant with static storage, and names it in its family header:
//
//   // norva-catalog-service/src/family.hpp
//   extern const dispatch::FamilyTable kCatalogFamily;
//
//   // norva-catalog-service/src/family.cpp
//   std::string settings_get(dispatch::Call& call) {
//     auto params = json::parse_params<SettingKeyParams>(call.params);   // throws json::Error
//     return json::write(service(call.kit).setting(params.key));          // the reply's JSON
//   }
//   constexpr dispatch::Method kJson[] = {{"catalog.getSetting", settings_get}, ...};
//   const dispatch::FamilyTable kCatalogFamily{.name = "catalog", .json = kJson};
//
// and the addon lists it with one line in its family list (norva-node/src/families.cpp).
// Nothing else in the dispatcher or the addon changes when a family is added.
//
// Handlers are plain blocking functions: they read their parameters, call their service, and
// return the reply's JSON text. They report failures by throwing: a kit error (sdk::SdkError),
// a JSON error (json::Error), dispatch::CallFailure for the dispatcher's own failures (an
// unknown method, unusable parameters, a ready message), or the error of the component that
// failed (a store's own error, say). The router catches every exception once; an exception
// that is none of the first three goes through the family's `translate` (once), which turns
// the component errors of the family into the kit errors callers see, in one table
// (error_translation.hpp):
//
//   const dispatch::FamilyTable kCatalogFamily{
//       .name = "catalog", .json = kJson,
//       .translate = dispatch::translate_errors<
//           dispatch::Wraps<catalog::CatalogStoreError, sdk::SdkErrorKind::Catalog>>};
//
// What the translation leaves alone, and whatever a family without one throws, becomes the
// reply's message by its display text. Nothing escapes the router.
//
// Threads: handlers run on the addon's call pool, any number at once (those of Lane::Query in
// the query lane, stream handlers on the worker that runs the streaming call); they must not
// touch JavaScript.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-sdk/src/error.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::dispatch {

// Queues one event JSON text for the JavaScript callback of a streaming call, without blocking.
// Callable from any thread.
using EventSink = std::function<void(std::string event_json)>;

// The bytes of a callJsonWithBytes call, valid while the call runs: owned by the call, or
// borrowed from the caller (the addon reads the JavaScript Buffer in place, without a copy).
// Read them through bytes(); a handler that keeps them beyond the call takes them (a move of
// owned bytes, a copy of borrowed ones), also by converting the payload to a vector.
class Payload {
 public:
  explicit Payload(std::span<const uint8_t> borrowed) noexcept : bytes_(borrowed) {}
  explicit Payload(std::vector<uint8_t> owned) noexcept
      : owned_(std::move(owned)), bytes_(owned_) {}
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;

  std::span<const uint8_t> bytes() const noexcept { return bytes_; }
  const uint8_t* data() const noexcept { return bytes_.data(); }
  size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  auto begin() const noexcept { return bytes_.begin(); }
  auto end() const noexcept { return bytes_.end(); }

  std::vector<uint8_t> take() {
    std::vector<uint8_t> out = owned_.data() == bytes_.data() && !owned_.empty()
                                   ? std::move(owned_)
                                   : std::vector<uint8_t>(bytes_.begin(), bytes_.end());
    owned_.clear();
    bytes_ = {};
    return out;
  }
  operator std::vector<uint8_t>() const& { return {bytes_.begin(), bytes_.end()}; }
  operator std::vector<uint8_t>() && { return take(); }

 private:
  std::vector<uint8_t> owned_;
  std::span<const uint8_t> bytes_;
};

// One call as its handler receives it. The views live as long as the call.
struct Call {
  sdk::NorvaKit& kit;
  std::string_view method;  // the whole method name
  std::string_view params;  // the parameter JSON text ("{}" when JavaScript gave none)
  // callJsonWithBytes: the payload; a handler may take it.
  Payload* payload = nullptr;
  // callStreamJson: where the call's events go.
  const EventSink* events = nullptr;
};

// The reply of a byte-returning call: a small JSON text of metadata and the content.
struct BytesReply {
  std::string meta_json;
  std::vector<uint8_t> bytes;
};

// Answers the reply's JSON text ("null" for a call without a result).
using JsonHandler = std::string (*)(Call& call);
// Answers the bytes, or none when the thing asked for does not exist (JavaScript gets null).
using BytesHandler = std::optional<BytesReply> (*)(Call& call);
// The kit error that a component error thrown by one of the family's handlers reaches callers
// as, or none to leave the error as it is. Called at most once per failed call, never for a kit
// error, a JSON error or a CallFailure.
using ErrorTranslation = std::optional<sdk::SdkError> (*)(const std::exception_ptr& error);

// Where the addon runs a callJson or callJsonWithBytes method: on the call pool, in the run
// time's query lane for methods that execute a caller's own SQL and may run long, or in its host
// lane for the notifications of a host that lends the kit a service (the browser host's
// replies and events), which only hand things over and must never queue behind calls that wait
// for that host, or in its in-order host lane for those of them that must be handed over in the
// order the host sent them (runtime.hpp).
enum class Lane : uint8_t { Call, Query, Host, HostInOrder };

struct Method {
  std::string_view name;  // the whole method name, "catalog.getSetting"
  JsonHandler run;
  Lane lane = Lane::Call;
};

struct BytesMethod {
  std::string_view name;
  BytesHandler run;
};

struct FamilyTable {
  std::string_view name;  // the family, "catalog"
  // callJson: the methods, by whole name.
  std::span<const Method> json = {};
  // callJson: runs every method of the family that `json` does not list, for families that
  // match names themselves (they answer an unknown one with CallFailure::unknown_method).
  JsonHandler json_fallback = nullptr;
  // callBytesJson, callJsonWithBytes and callStreamJson: their own method lists; a method of
  // the family missing from the list of its kind of call is unknown to that kind of call.
  std::span<const BytesMethod> bytes = {};
  std::span<const Method> with_bytes = {};  // Lane::Query is not served for them
  std::span<const Method> stream = {};
  // The family's error table, for every kind of call; none keeps every error as thrown.
  ErrorTranslation translate = nullptr;
};

// The families of the addon, in one list.
using FamilyList = std::span<const FamilyTable* const>;

}  // namespace norva::dispatch
