/*
 * Lists the library's folders and records a chosen one as the chat's source group. Both tools
 * fetch the folder index afresh on each call and keep no state between calls. Selection runs in a
 * fixed order: resolve the folder, stop if it is empty, load the notebook list to put names and
 * statuses to the member ids, save the record, then compose the reply. The lookup and the status
 * classes sit outside the anonymous namespace because other tools use them too.
 */
#include "norva-notebook-tools/src/notebook_groups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-notebook-tools/src/notebook_tool.hpp"
#include "norva-notebooks/src/folder_host.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::notebook_tools {

namespace {

constexpr std::string_view kNoMatchingGroup =
    "No matching group. Use list_notebook_groups and provide a folderId or folderName.";
constexpr std::string_view kNoGroups =
    "This library has no notebook groups yet. Groups are folders of notebooks; create one with "
    "organize_notebooks or in the app's sidebar.";
// Caps only the names printed in the reply; the saved record holds every member.
constexpr size_t kNamesShown = 20;
// Starts with a line break because it is appended straight after the reply's last text.
constexpr std::string_view kGroupNotSaved =
    "\nWARNING: the selection could not be recorded, so a group run would act on the PREVIOUS "
    "source group. Resolve the session store problem and select the group again.";

constexpr std::string_view kListDescription =
    "List the notebook groups (folders) of the user's library, newest first, with how many "
    "notebooks each holds and its id.";
constexpr std::string_view kListSchema =
    R"({"type":"object","additionalProperties":false,"properties":{}})";
constexpr std::string_view kSelectDescription =
    "Make one notebook group (a folder of the library) the source group of this chat, so that a "
    "recipe can be run over every notebook in it. Name the group by its id or by its name.";
// Neither member is required by the schema, so a call with neither reaches the lookup and gets its
// no-match message.
constexpr std::string_view kSelectSchema = R"({"type":"object","properties":{
  "folderId":{"type":"string","description":"The group's id, as list_notebook_groups shows it."},
  "folderName":{"type":"string","description":"The group's name, or a part of it."}},
  "required":[]})";

chat::ToolRequirement group_requirement() { return skills({"profile:group-recipe-v2"}); }

// Read-only listing: it saves no artifact, so the chat's source group stays as it was.
class ListNotebookGroups final : public FactTool {
 public:
  ListNotebookGroups()
      : FactTool({"list_notebook_groups", kListDescription, kListSchema, group_requirement(), {}}) {
  }

  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    std::vector<notebooks::FolderListing> groups =
        context.service<notebooks::FolderHost>().host_list_notebook_index(stop);
    if (groups.empty()) return reply(std::string(kNoGroups));
    // The stable sort keeps folders with equal creation times in the order the host returned them.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
      return a.folder.created_at > b.folder.created_at;
    });
    std::string out = fmt::format("{} notebook group(s), newest first:\n", groups.size());
    for (const notebooks::FolderListing& group : groups) {
      out += fmt::format("  • \"{}\" — {} notebook(s), created {} (id {})\n", group.folder.name,
                         group.notebook_ids.size(), group.folder.created_at, group.folder.id);
    }
    return reply(std::move(out));
  }
};

// A member that is missing or of another JSON type counts as not given. The returned view points
// into `input`, which must outlive it.
std::optional<std::string_view> string_member(const json::Value& input, std::string_view key) {
  const json::Value* value = input.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string()->view();
}

// Records the source group as a snapshot: member ids and names are written out at selection time,
// so later changes to the folder do not alter the saved record.
class SelectNotebookGroup final : public FactTool {
 public:
  SelectNotebookGroup()
      : FactTool(
            {"select_notebook_group", kSelectDescription, kSelectSchema, group_requirement(), {}}) {
  }

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string_view> id = string_member(input, "folderId");
    const std::optional<std::string_view> name = string_member(input, "folderName");
    // This vector must stay alive and unchanged until the reply is built, since `group` below
    // refers to one of its elements.
    const std::vector<notebooks::FolderListing> groups =
        context.service<notebooks::FolderHost>().host_list_notebook_index(stop);
    auto found = resolve_notebook_group(groups, id, name);
    // The lookup reports failure as text; here it becomes an exception, thrown before anything is
    // saved, so an earlier selection stays in force.
    if (auto* message = std::get_if<std::string>(&found))
      throw NotebookToolError(NotebookToolErrorKind::NoMatch, *message);
    const notebooks::FolderListing& group = *std::get<const notebooks::FolderListing*>(found);
    // An empty folder is answered normally but not recorded, which also leaves the earlier
    // selection in place.
    if (group.notebook_ids.empty()) {
      return reply(
          fmt::format("Group \"{}\" is empty — nothing to operate on.", group.folder.name));
    }
    const std::vector<notebooks::NotebookListEntry> library =
        context.service<notebooks::NotebookListHost>().host_list_notebooks(stop);
    // Keys and pointers refer into `library`, so it must outlive the map and not be modified. If
    // an id occurs twice, `emplace` keeps the first entry.
    std::map<std::string_view, const notebooks::NotebookListEntry*> by_id;
    for (const notebooks::NotebookListEntry& notebook : library)
      by_id.emplace(notebook.id, &notebook);

    json::Value notebooks = json::Value::array();
    std::vector<std::string> names;
    size_t importing = 0;
    for (const std::string& member : group.notebook_ids) {
      const auto known = by_id.find(member);
      // A folder may hold an id that the library listing lacks. Such a member is still recorded,
      // with its id standing in for the name, and is not counted as importing.
      const std::string& member_name = known == by_id.end() ? member : known->second->name;
      json::Value item = json::Value::object();
      item["notebookId"] = member;
      item["notebookName"] = member_name;
      notebooks.as_array()->push_back(std::move(item));
      names.push_back(member_name);
      if (known != by_id.end() && status_class(known->second->status) == StatusClass::Importing)
        ++importing;
    }
    json::Value record = json::Value::object();
    record["createdAt"] = group.folder.created_at;
    record["folderId"] = group.folder.id;
    record["folderName"] = group.folder.name;
    record["notebooks"] = std::move(notebooks);
    std::string_view not_saved;
    // Only a host error is turned into a warning on an otherwise normal reply; any other exception
    // leaves the call. On success `not_saved` stays empty and adds nothing to the text.
    try {
      context.save_artifact_parts("source-group", "application/json", json_bytes(record),
                                  {{"folderId", group.folder.id}}, stop);
    } catch (const chat::HostError&) {
      not_saved = kGroupNotSaved;
    }

    std::string shown;
    for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
      if (i > 0) shown += ", ";
      shown += names[i];
    }
    std::string more;
    // With 25 members the loop prints 20 names and this adds " … and 5 more"; with exactly 20 it
    // adds nothing.
    if (names.size() > kNamesShown)
      more = fmt::format(" … and {} more", names.size() - kNamesShown);
    std::string note;
    if (importing > 0) {
      note = fmt::format(
          "\nNote: {} of these are still importing — a group run will skip them until the "
          "import finishes.",
          importing);
    }
    return reply(fmt::format("Selected group \"{}\" — {} notebook(s): {}{}{}{}", group.folder.name,
                             names.size(), shown, more, note, not_saved));
  }
};

}  // namespace

// The comparison is exact and the fallback is Importing, so an unfamiliar status, or "Error" with
// a capital, counts as importing and adds to the note in the selection reply.
StatusClass status_class(std::string_view status) noexcept {
  if (status == "analyzed" || status == "completed" || status.empty()) return StatusClass::Ready;
  if (status == "error") return StatusClass::Error;
  return StatusClass::Importing;
}

std::string_view status_class_word(StatusClass status_class) noexcept {
  switch (status_class) {
    case StatusClass::Ready: return "ready";
    case StatusClass::Importing: return "importing";
    case StatusClass::Error: return "error";
  }
  // Reached only by a value outside the enumerators; it gives the function a result on every path.
  return "ready";
}

// A returned pointer refers into `groups`, so the caller must keep that vector alive and
// unmodified while using it. No folder is ever picked arbitrarily: several candidates at the
// deciding step yield a message asking for the id.
std::variant<const notebooks::FolderListing*, std::string> resolve_notebook_group(
    const std::vector<notebooks::FolderListing>& groups, std::optional<std::string_view> id,
    std::optional<std::string_view> name) {
  // A matching id wins without a look at the name. An id that matches nothing is not an error by
  // itself: the name, if given, is tried next.
  if (id) {
    for (const notebooks::FolderListing& group : groups)
      if (group.folder.id == *id) return &group;
  }
  if (!name) return std::string(kNoMatchingGroup);
  const std::string wanted = platform::unicode_lower(*name);
  // An equal name also lands in `containing`, so `equal` has to be judged first. With folders
  // "Physics" and "Physics 2024", "physics" has one equal match and selects the first, although
  // two names contain it; "phys" has no equal match and two containing ones, so it gets the
  // "Multiple groups match" message.
  std::vector<const notebooks::FolderListing*> equal;
  std::vector<const notebooks::FolderListing*> containing;
  for (const notebooks::FolderListing& group : groups) {
    const std::string lowered = platform::unicode_lower(group.folder.name);
    if (lowered == wanted) equal.push_back(&group);
    if (lowered.find(wanted) != std::string::npos) containing.push_back(&group);
  }
  if (equal.size() == 1) return equal.front();
  if (equal.size() > 1)
    return fmt::format("Multiple groups are named \"{}\"; specify folderId.", *name);
  if (containing.size() == 1) return containing.front();
  if (containing.empty()) return std::string(kNoMatchingGroup);
  return fmt::format("Multiple groups match \"{}\"; specify folderId.", *name);
}

chat::ToolHandle make_list_notebook_groups(chat::ToolVariant) {
  return std::make_shared<ListNotebookGroups>();
}
chat::ToolHandle make_select_notebook_group(chat::ToolVariant) {
  return std::make_shared<SelectNotebookGroup>();
}

}  // namespace norva::notebook_tools
