// `create_cheat_sheet`: the application's two-page quick reference, a fixed Typst template of
// this build, rendered to a PDF and attached to the chat as a "report" artifact. A marker
// artifact ("cheat-sheet-marker") keeps the FNV-1a fingerprint of the template last rendered in
// the chat, so asking again in the same chat with the same template renders nothing.
//
// The rendering runs on the blocking pool (never on a worker of the run time) through the
// limited typst child process; the call waits for it. Every outcome is an answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "norva-chat/src/agent_profiles.hpp"

namespace norva::notebook_tools {

inline constexpr std::string_view kCheatSheetTitle = "Norva Quick Reference";

// The Typst markup of the quick reference.
std::string_view cheat_sheet_template() noexcept;

// 64-bit FNV-1a of the bytes as 16 lower-case hexadecimal digits.
std::string template_fingerprint(std::string_view bytes);

chat::ToolHandle make_create_cheat_sheet(chat::ToolVariant variant);

}  // namespace norva::notebook_tools
