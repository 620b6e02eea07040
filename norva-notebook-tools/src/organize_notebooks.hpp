// `organize_notebooks`: files the notebooks of the chat's newest selection (find_notebooks) into
// library folders, one existing folder, one new folder, or one folder per creation month, in
// two calls. A call without `confirm` plans, saves a single-use "organize-pending" record with
// the plan's fingerprint and answers a preview; a call with `confirm` true plans again and
// applies only when the newest record carries the same fingerprint, is not consumed yet, and the
// user's latest typed message in the chat stands after that record (the model's word alone
// never confirms). Mode `move` also takes the notebooks out of their other folders.
//
// Reads and writes only through the ChatContext. Argument errors and lookup errors fail the
// call; every other outcome, a refusal and a failure part-way included, is an answer.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "norva-chat/src/agent_profiles.hpp"

namespace norva::notebook_tools {

// The English three-letter month and the year of an RFC 3339 time at `offset` ("Mar 2024"), or
// "Undated" when the text does not read.
std::string month_label(std::string_view created_at, std::chrono::seconds offset);

chat::ToolHandle make_organize_notebooks(chat::ToolVariant variant);

}  // namespace norva::notebook_tools
