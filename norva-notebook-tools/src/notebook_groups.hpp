// Notebook groups (the library's notebook folders): `list_notebook_groups`, which lists them,
// `select_notebook_group`, which records one as the chat's source group (a "source-group"
// artifact of the chat that group runs read), and `resolve_notebook_group`, the lookup of a
// group by id or name that `find_notebooks` and `organize_notebooks` share.
//
// The tools read and write only through the call's ChatContext; they fail with the context's
// errors and with the lookup's messages. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-notebooks/src/folder_host.hpp"

namespace norva::notebook_tools {

// The status class of a library notebook: "analyzed", "completed" and "" are ready, "error" is
// error, any other status is importing.
enum class StatusClass : uint8_t { Ready, Importing, Error };
StatusClass status_class(std::string_view status) noexcept;
std::string_view status_class_word(StatusClass status_class) noexcept;

// The group with `id` (byte equality), else by `name`: the one whose lower-cased name equals
// the lower-cased name, else the one whose lower-cased name contains it; or the message that
// says why none or several match.
std::variant<const notebooks::FolderListing*, std::string> resolve_notebook_group(
    const std::vector<notebooks::FolderListing>& groups, std::optional<std::string_view> id,
    std::optional<std::string_view> name);

chat::ToolHandle make_list_notebook_groups(chat::ToolVariant variant);
chat::ToolHandle make_select_notebook_group(chat::ToolVariant variant);

}  // namespace norva::notebook_tools
