// The method routers of the kit's calls.
//
// Methods are named family.operation ("notebooks.list"), and everything up to the first dot is
// the family. Each router finds the family's table (family.hpp) in the list it is
// given (the addon's one list of families), then the method by its whole name in the table's
// list for its kind of call (callJson also falls back on the table's json_fallback), and runs
// it. A family or method that nothing serves, including a family whose subsystem is not built,
// gives UnknownMethod with the whole method name ("unknown norva-sdk method: {}").
//
// The routers name no family and read no parameters; matching is by exact bytes (no trimming,
// no case folding). Every exception a handler throws is caught here, once, and becomes the
// reply's failure side (family_failure); the routers never throw.
//
// Threads: any number of calls at once, on whatever thread runs them (the call pool for
// callJson, callBytesJson and callJsonWithBytes; the streaming call's worker for
// callStreamJson, which blocks until the stream ends).
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-dispatch/src/family.hpp"

namespace norva::dispatch {

// The part of `method` before its first "." (the whole method when it has none), as a view
// into `method`.
std::string_view method_namespace(std::string_view method) noexcept;

// The table of the method's family in `families`, or null.
const FamilyTable* find_family(FamilyList families, std::string_view method) noexcept;

// The lane that the callJson method runs in: the one its table entry names, Lane::Call for
// anything else (a fallback's method, an unknown method).
Lane json_lane(FamilyList families, std::string_view method) noexcept;
// The same for a callJsonWithBytes method.
Lane with_bytes_lane(FamilyList families, std::string_view method) noexcept;

// The failure side for an exception that a handler of `family` threw: a component error that
// the family's translation maps becomes that kit error; anything else is as
// FacadeError::from_exception gives it.
FacadeError family_failure(const FamilyTable& family, const std::exception_ptr& error) noexcept;

// callJson.
FacadeReply route_json(FamilyList families, sdk::NorvaKit& kit, std::string_view method,
                       std::string_view params);

// callBytesJson: the bytes, none (JavaScript null), or the failure.
struct BytesOutcome {
  std::optional<BytesReply> reply;
  std::optional<FacadeError> error;
};
BytesOutcome route_bytes(FamilyList families, sdk::NorvaKit& kit, std::string_view method,
                         std::string_view params);

// callJsonWithBytes; the payload is handed to the handler (which may move it out).
FacadeReply route_with_bytes(FamilyList families, sdk::NorvaKit& kit, std::string_view method,
                             std::string_view params, std::vector<uint8_t> payload);
// The same over bytes the caller keeps valid until the call returns (read in place).
FacadeReply route_with_borrowed_bytes(FamilyList families, sdk::NorvaKit& kit,
                                      std::string_view method, std::string_view params,
                                      std::span<const uint8_t> payload);

// callStreamJson: runs the stream to its end on the calling thread.
FacadeReply route_stream(FamilyList families, sdk::NorvaKit& kit, std::string_view method,
                         std::string_view params, const EventSink& events);

}  // namespace norva::dispatch
