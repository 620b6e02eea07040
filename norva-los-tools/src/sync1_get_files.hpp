// `sync1_get_files`: the files uploaded to one Sync1 application (names, upload types, sizes,
// sources, upload dates), metadata only; one files card per application in the chat. Respects
// the chat's pinned set. Every failure is an answer text; only the host's storage fails a call.
#pragma once

#include <string>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value.hpp"

namespace norva::los_tools {

// The size of a file for the card: "2.5 MB", "340 KB" or "900 B", rounded to nearest with ties
// to even.
std::string file_size_text(double bytes);

// The files card of application `id` over its file objects (without "blobName").
std::string render_files_card(int64_t id, const json::Value::Array& files);

chat::ToolHandle make_sync1_get_files(chat::ToolVariant variant);

}  // namespace norva::los_tools
