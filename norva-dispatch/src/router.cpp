/*
 * Carries a method name to its handler: the part before the first dot picks a family table, the
 * whole name picks an entry in the list for that kind of call, and the handler runs on the calling
 * thread with a Call built on the stack. Lane lookups use the same search without running
 * anything. Whatever a handler throws passes through family_failure, which decides between the
 * family's translation and the general conversion. No state is kept between calls.
 */
#include "norva-dispatch/src/router.hpp"

#include <exception>
#include <utility>

namespace norva::dispatch {

namespace {

// A linear scan in table order. An entry whose run is null is passed over as if absent, so callers
// may use run on a non-null result unchecked.
template <class Entry>
const Entry* find_method(std::span<const Entry> methods, std::string_view method) noexcept {
  for (const Entry& entry : methods) {
    if (entry.name == method && entry.run != nullptr) return &entry;
  }
  return nullptr;
}

// Runs `handler` and turns whatever it throws into the failure side of the reply.
template <class Run>
FacadeReply guarded(const FamilyTable& family, Run&& run) noexcept {
  try {
    return FacadeReply::success(run());
  } catch (...) {
    return family_failure(family, std::current_exception());
  }
}

// Tells whether from_exception already has a failure kind for the error, in which case the
// family's translation must not see it.
bool is_reply_error(const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const CallFailure&) {
    return true;
  } catch (const sdk::SdkError&) {
    return true;
  } catch (const json::Error&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

FacadeError family_failure(const FamilyTable& family, const std::exception_ptr& error) noexcept {
  if (family.translate != nullptr && !is_reply_error(error)) {
    try {
      // An empty result means no row matched, and control falls through to the conversion of the
      // original error.
      if (std::optional<sdk::SdkError> kit_error = family.translate(error)) {
        return FacadeError(std::move(*kit_error));
      }
    } catch (...) {
      // The translation itself threw: its own exception replaces the handler's and is converted
      // directly, without a second translation.
      return FacadeError::from_exception(std::current_exception());
    }
  }
  return FacadeError::from_exception(error);
}

std::string_view method_namespace(std::string_view method) noexcept {
  // "notebooks.list" gives "notebooks". Without a dot, find returns npos and substr keeps the
  // whole name; position 0 is always valid, so nothing throws here.
  return method.substr(0, method.find('.'));
}

const FamilyTable* find_family(FamilyList families, std::string_view method) noexcept {
  const std::string_view name = method_namespace(method);
  for (const FamilyTable* family : families) {
    // Null list entries are skipped, and the first table wins when two share a name.
    if (family != nullptr && family->name == name) return family;
  }
  return nullptr;
}

Lane json_lane(FamilyList families, std::string_view method) noexcept {
  const FamilyTable* family = find_family(families, method);
  const Method* entry = family == nullptr ? nullptr : find_method(family->json, method);
  return entry == nullptr ? Lane::Call : entry->lane;
}

Lane with_bytes_lane(FamilyList families, std::string_view method) noexcept {
  const FamilyTable* family = find_family(families, method);
  const Method* entry = family == nullptr ? nullptr : find_method(family->with_bytes, method);
  return entry == nullptr ? Lane::Call : entry->lane;
}

FacadeReply route_json(FamilyList families, sdk::NorvaKit& kit, std::string_view method,
                       std::string_view params) {
  const FamilyTable* family = find_family(families, method);
  if (family == nullptr) return FacadeError::unknown_method(method);
  JsonHandler run = nullptr;
  if (const Method* entry = find_method(family->json, method)) {
    run = entry->run;
  } else {
    // Also reached when the method is listed with a null run, so the fallback serves that name
    // too.
    run = family->json_fallback;
  }
  if (run == nullptr) return FacadeError::unknown_method(method);
  Call call{kit, method, params};
  return guarded(*family, [&] { return run(call); });
}

BytesOutcome route_bytes(FamilyList families, sdk::NorvaKit& kit, std::string_view method,
                         std::string_view params) {
  const FamilyTable* family = find_family(families, method);
  const BytesMethod* entry = family == nullptr ? nullptr : find_method(family->bytes, method);
  // A null family leaves entry null as well, so past this check both can be dereferenced.
  if (entry == nullptr) return {std::nullopt, FacadeError::unknown_method(method)};
  Call call{kit, method, params};
  try {
    // If the handler returns no bytes, both members stay empty: that is a successful null, not a
    // failure.
    return {entry->run(call), std::nullopt};
  } catch (...) {
    return {std::nullopt, family_failure(*family, std::current_exception())};
  }
}

namespace {

FacadeReply route_payload(FamilyList families, sdk::NorvaKit& kit, std::string_view method,
                          std::string_view params, Payload& payload) {
  const FamilyTable* family = find_family(families, method);
  const Method* entry = family == nullptr ? nullptr : find_method(family->with_bytes, method);
  if (entry == nullptr) return FacadeError::unknown_method(method);
  Call call{kit, method, params, &payload};
  return guarded(*family, [&] { return entry->run(call); });
}

}  // namespace

FacadeReply route_with_bytes(FamilyList families, sdk::NorvaKit& kit, std::string_view method,
                             std::string_view params, std::vector<uint8_t> payload) {
  // The payload lives in this frame until the handler returns, which keeps the pointer in Call
  // valid throughout the call.
  Payload owned(std::move(payload));
  return route_payload(families, kit, method, params, owned);
}

FacadeReply route_with_borrowed_bytes(FamilyList families, sdk::NorvaKit& kit,
                                      std::string_view method, std::string_view params,
                                      std::span<const uint8_t> payload) {
  Payload borrowed(payload);
  return route_payload(families, kit, method, params, borrowed);
}

FacadeReply route_stream(FamilyList families, sdk::NorvaKit& kit, std::string_view method,
                         std::string_view params, const EventSink& events) {
  const FamilyTable* family = find_family(families, method);
  const Method* entry = family == nullptr ? nullptr : find_method(family->stream, method);
  if (entry == nullptr) return FacadeError::unknown_method(method);
  // The sink is passed by address, so a handler must not use call.events after it returns.
  Call call{kit, method, params, nullptr, &events};
  return guarded(*family, [&] { return entry->run(call); });
}

}  // namespace norva::dispatch
