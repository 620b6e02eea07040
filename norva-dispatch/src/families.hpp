// The family tables of the routers: the registration point of every method family.
//
// A family is served one of two ways:
// - by a handler: a function that receives every method of the family, whole and unchanged,
//   and matches the operation itself (`notebooks` -> dispatch_notebooks);
// - in place: by the router, which matches the whole method name against the family's
//   operation list and runs the operation (`documents.get`).
// A handler or an operation that is null is not built yet; the router answers it exactly as an
// unknown method.
//
// Adding a family or an operation is one source file and one line:
//   1. write the handler or operation in its own file (src/notebooks.cpp), with the signature
//      below, reading its parameters with parse_params and answering with a reply writer;
//   2. declare it in this header, in the section of its family;
//   3. put its name in place of the nullptr on its line of router.cpp.
// A stream operation is the same with StreamHandler and the stream table.
#pragma once

#include <span>
#include <string_view>

#include "norva-dispatch/src/router.hpp"

namespace norva::dispatch {

// (method, params, kit): the whole method name, the parameter text, the caller's kit.
using FamilyHandler = FacadeReply (*)(std::string_view method, std::string_view params,
                                      sdk::NorvaKit& kit);
using StreamHandler = FacadeReply (*)(sdk::NorvaKit& kit, std::string_view method,
                                      std::string_view params, const EventSink& events);

struct Operation {
  std::string_view name;  // the full method name, "documents.get"
  FamilyHandler run;      // null: not built yet
};

struct Family {
  std::string_view name;
  FamilyHandler handler;                  // families served by a handler; null: not built yet
  std::span<const Operation> operations;  // families served in place (handler is then null)
  bool in_place;
};

struct StreamFamily {
  std::string_view name;
  StreamHandler handler;  // null: not built yet
};

// The tables the routers use, in the order of the family table.
std::span<const Family> call_families() noexcept;
std::span<const StreamFamily> stream_families() noexcept;

// The routers over explicit tables (dispatch_method and dispatch_stream_method use the ones
// above); for tests that stand in families of their own.
FacadeReply route_call(std::span<const Family> families, sdk::NorvaKit& kit,
                       std::string_view method, std::string_view params);
FacadeReply route_stream(std::span<const StreamFamily> families, sdk::NorvaKit& kit,
                         std::string_view method, std::string_view params,
                         const EventSink& events);

// ---- handlers and operations, by family (declared as they are built) ----------------------

}  // namespace norva::dispatch
