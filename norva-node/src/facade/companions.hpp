// The work of NorvaNodeBridge's five companion methods: the companion store (norva-companions)
// over the process's credential store, with the replies as compact JSON text. No state of the
// bridge is used; every location comes from the call's arguments.
//
// Threads: the blocking pool (files, keychain, vault). Errors: sdk::SdkError; the Companion
// kind carries the text the promise rejects with (map_companion_error writes no line for it).
#pragma once

#include <optional>
#include <string>

namespace norva::node::companion_methods {

// {"active":..., "companions":[...]}
std::string companions_list(const std::string& companions_dir);
// The new companion; a `companion_json` that does not read as a new companion is refused with
// "A companion needs a name and an address" before anything is read.
std::string companions_add(const std::string& service, const std::string& data_dir,
                           const std::string& companions_dir, const std::string& companion_json);
void companions_remove(const std::string& service, const std::string& data_dir,
                       const std::string& companions_dir, const std::string& companion_id);
void companions_set_active(const std::string& companions_dir,
                           const std::optional<std::string>& companion_id);
// None when no companion is active, else {"companion":..., "credentials":...}.
std::optional<std::string> companions_active(const std::string& service,
                                             const std::string& data_dir,
                                             const std::string& companions_dir);

}  // namespace norva::node::companion_methods
