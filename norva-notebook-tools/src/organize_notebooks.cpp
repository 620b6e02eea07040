/*
 * Plans the filing of selected notebooks into library folders and carries it out behind a two-step
 * confirmation. Both steps take the same path: the arguments are read, then build_plan joins the
 * stored selection with the current library and folder index into groups and a fingerprint.
 * Without confirm, preview stores that fingerprint and changes no folder. With confirm, the
 * freshly built plan has to reproduce the stored fingerprint before apply runs. Replies that end a
 * call early travel as the string side of a variant, while argument and lookup errors travel as
 * exceptions.
 */
#include "norva-notebook-tools/src/organize_notebooks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebook-tools/src/notebook_groups.hpp"
#include "norva-notebook-tools/src/notebook_tool.hpp"
#include "norva-notebooks/src/folder_host.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::notebook_tools {

namespace {

using namespace std::chrono;

// preview and call save under this type and preview_matches looks it up, so they have to share it
// or a confirmation would not find its record.
constexpr std::string_view kPendingType = "organize-pending";
constexpr std::string_view kNoSelection = "No selection — run find_notebooks first.";
constexpr std::string_view kEmptySelection =
    "The current selection lists no notebooks. Run find_notebooks with criteria that match the "
    "notebooks to organize.";
constexpr std::string_view kPreviewClosing =
    "Show this preview to the user and ask whether to go ahead. Only after they agree in a "
    "message of their own, call organize_notebooks again with the same target and mode and "
    "confirm: true.";
constexpr std::string_view kPreviewNotSaved =
    "\nNote: this preview could not be recorded, so a confirmation will be refused. Resolve the "
    "session store problem and preview again.";
constexpr std::string_view kRefused =
    "Refused: no matching un-consumed preview for this selection, target and mode. Call "
    "organize_notebooks WITHOUT confirm first, present the preview, and get the user's "
    "approval.";
constexpr std::string_view kOneTarget =
    "Give exactly one target: folderId/folderName, newFolderName, or groupBy.";
constexpr std::string_view kNoTarget =
    "Give a target: folderId/folderName, newFolderName, or groupBy.";
// Indexed by month number minus one, so the order is fixed. The names become folder names that are
// matched against existing folders, so changing a spelling would start new folders beside the old
// ones.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::string_view kDescription =
    "File the notebooks of the current selection (the latest find_notebooks result) into library "
    "folders: one existing folder (folderId or folderName), one new folder (newFolderName), or "
    "one folder per creation month (groupBy createdMonth). Mode file only adds memberships; move "
    "also takes the notebooks out of their other folders. Call it first without confirm to get a "
    "preview, show that to the user, and call again with confirm true only after they approve.";
// The schema does not say that the targets exclude one another; read_arguments enforces that. The
// enum words have to stay in step with the words compared there.
constexpr std::string_view kSchema = R"({"type":"object","additionalProperties":false,"properties":{
  "folderId":{"type":"string","description":"Id of an existing folder to file into."},
  "folderName":{"type":"string","description":"Name of an existing folder to file into."},
  "newFolderName":{"type":"string","description":"Name of a new folder to create and file into (an existing folder of that name is reused)."},
  "groupBy":{"type":"string","enum":["createdMonth"],"description":"createdMonth: one folder per creation month."},
  "mode":{"type":"string","enum":["file","move"],"description":"file (default) adds memberships; move also removes the notebooks from their other folders."},
  "confirm":{"type":"boolean","description":"true only after the user approved the preview."}}})";

enum class Mode : uint8_t { File, Move };
// The word is shown in the preview and also ends the fingerprint, which keeps a File preview from
// confirming a Move. Rewording it makes previews that are already stored stop matching.
std::string_view mode_word(Mode mode) { return mode == Mode::File ? "File" : "Move"; }

// For ByMonth the text stays empty, because the folder names come from the notebooks' creation
// times.
struct Target {
  enum class Kind : uint8_t { Existing, New, ByMonth } kind = Kind::Existing;
  std::string text;  // the folder reference, or the new folder's name
};

// The id is unique within a selection because read_selection drops repeats. The creation time is
// kept as unparsed text, empty when the record has none.
struct Selected {
  std::string id;
  std::string name;
  std::string created_at;
};

// One destination folder with the notebooks bound for it.
struct Group {
  std::string name;
  // Non-owning pointers into Plan::present.
  std::vector<const Selected*> notebooks;
  // Empty means that no folder of this name exists yet and apply has to create it.
  std::optional<std::string> folder_id;
  // Feeds the preview text only; apply passes all notebooks of the group to the host and reports
  // the count it returns.
  size_t already_there = 0;
};

// The groups point into `present`, so that list must be complete before the first group is filled:
// a later push_back could reallocate it. Moving a Plan keeps the pointers valid, since a moved
// vector hands over its buffer, but a copy would still point into the source.
struct Plan {
  std::vector<Selected> present;
  size_t missing = 0;
  std::vector<Group> groups;
  // The folder index as read at planning time. In Move mode apply works out the removals from this
  // snapshot, so folders it creates itself are not in it.
  std::vector<notebooks::FolderListing> folders;
  std::string fingerprint;
};

struct Arguments {
  bool confirm = false;
  Mode mode = Mode::File;
  Target target;
};

// Turns the input into exactly one target or throws BadInput. A mode that is absent or not a
// string stays File, the variant that only adds.
Arguments read_arguments(const json::Value& input) {
  Arguments args;
  // An absent confirm leaves the flag false, so the call falls back to a preview instead of
  // changing the library.
  if (const json::Value* confirm = input.find("confirm")) args.confirm = confirm->as_bool() == true;
  if (const json::Value* mode = input.find("mode"); mode != nullptr && mode->is_string()) {
    const std::string_view word = mode->as_string()->view();
    if (word == "move") {
      args.mode = Mode::Move;
    } else if (word != "file") {
      throw NotebookToolError(NotebookToolErrorKind::BadInput,
                              fmt::format("mode must be file or move, not \"{}\"", word));
    }
  }
  const std::optional<std::string> group_by = trimmed_string(input, "groupBy");
  const std::optional<std::string> new_name = trimmed_string(input, "newFolderName");
  // folderId wins over folderName. Giving both is not an error and does not count as two targets;
  // the name is then ignored.
  std::optional<std::string> reference = trimmed_string(input, "folderId");
  if (!reference) reference = trimmed_string(input, "folderName");
  // The branches go from groupBy to newFolderName to the reference, and each one only has to rule
  // out the kinds tested after it.
  if (group_by) {
    if (*group_by != "createdMonth")
      throw NotebookToolError(NotebookToolErrorKind::BadInput,
                              fmt::format("groupBy must be createdMonth, not \"{}\"", *group_by));
    if (new_name || reference)
      throw NotebookToolError(NotebookToolErrorKind::BadInput, std::string(kOneTarget));
    args.target.kind = Target::Kind::ByMonth;
  } else if (new_name) {
    if (reference)
      throw NotebookToolError(NotebookToolErrorKind::BadInput, std::string(kOneTarget));
    args.target = {Target::Kind::New, *new_name};
  } else if (reference) {
    args.target = {Target::Kind::Existing, *reference};
  } else {
    throw NotebookToolError(NotebookToolErrorKind::BadInput, std::string(kNoTarget));
  }
  return args;
}

// The selection's notebooks ordered by name, or the reply that ends the call.
std::variant<std::vector<Selected>, std::string> read_selection(const chat::ChatContext& context,
                                                                std::stop_token stop) {
  // An absent record, unreadable JSON and a record without a notebooks array all get the same
  // reply, since running find_notebooks again is the way out of each.
  const std::optional<std::string> text = context.latest_artifact_text("notebook-selection", stop);
  if (!text) return std::string(kNoSelection);
  json::Value record;
  try {
    record = json::parse(*text);
  } catch (const std::exception&) {
    return std::string(kNoSelection);
  }
  const json::Value* notebooks = record.find("notebooks");
  if (notebooks == nullptr || !notebooks->is_array()) return std::string(kNoSelection);
  std::vector<Selected> selected;
  std::set<std::string, std::less<>> taken;
  for (const json::Value& element : *notebooks->as_array()) {
    const json::Value* id = element.find("notebookId");
    if (id == nullptr || !id->is_string()) continue;
    // insert reports false for an id seen before, so the first entry of a repeated notebook is
    // kept. Without this a notebook would be counted twice in the preview and appear twice in the
    // fingerprint.
    if (!taken.insert(id->as_string()->str()).second) continue;
    const json::Value* name = element.find("notebookName");
    const json::Value* created = element.find("createdAt");
    // Only the id is required. A missing name falls back to the id, and a missing creation time
    // becomes empty text, which month_label files under "Undated".
    selected.push_back(
        {id->as_string()->str(),
         name != nullptr && name->is_string() ? name->as_string()->str() : id->as_string()->str(),
         created != nullptr && created->is_string() ? created->as_string()->str() : std::string()});
  }
  // Names compare by bytes, so upper case sorts before lower case. The stable sort keeps notebooks
  // of equal name in selection order.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const Selected& a, const Selected& b) { return a.name < b.name; });
  // Past this point a selection holds at least one notebook, which build_plan relies on when it
  // reports that all of them are gone.
  if (selected.empty()) return std::string(kEmptySelection);
  return selected;
}

bool is_member(const notebooks::FolderListing& folder, std::string_view id) {
  return std::find(folder.notebook_ids.begin(), folder.notebook_ids.end(), id) !=
         folder.notebook_ids.end();
}

// The existing folder of a group's name (lower-cased names equal), its id and already-there
// count set on the group.
void find_named_folder(Group& group, std::string_view wanted,
                       const std::vector<notebooks::FolderListing>& folders) {
  const std::string lowered = platform::unicode_lower(wanted);
  for (const notebooks::FolderListing& folder : folders) {
    if (platform::unicode_lower(folder.folder.name) != lowered) continue;
    group.folder_id = folder.folder.id;
    for (const Selected* notebook : group.notebooks)
      if (is_member(folder, notebook->id)) ++group.already_there;
    return;
  }
}

// Writes a plan as text that does not depend on the order of groups or notebooks. A new folder
// "Mar 2024" for n2 and n1 in File mode gives "mar 2024=+:n1,n2|File". If a folder of that name
// appears before the confirmation, the "+" turns into its id and the old preview no longer
// matches.
std::string fingerprint_of(const std::vector<Group>& groups, Mode mode) {
  std::vector<std::string> texts;
  for (const Group& group : groups) {
    std::vector<std::string_view> ids;
    for (const Selected* notebook : group.notebooks) ids.push_back(notebook->id);
    // Renaming a notebook changes the name order of the selection; sorting by id keeps such a
    // change out of the fingerprint.
    std::sort(ids.begin(), ids.end());
    std::string text =
        platform::unicode_lower(group.name) + "=" + group.folder_id.value_or("+") + ":";
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) text += ",";
      text += ids[i];
    }
    texts.push_back(std::move(text));
  }
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ";";
    out += texts[i];
  }
  return out + "|" + std::string(mode_word(mode));
}

// The plan, or the reply that ends the call.
std::variant<Plan, std::string> build_plan(const chat::ChatContext& context, const Arguments& args,
                                           std::stop_token stop) {
  auto selection = read_selection(context, stop);
  if (auto* message = std::get_if<std::string>(&selection)) return std::move(*message);
  Plan plan;
  // Folders and notebooks are read anew on each call, so a confirmation is checked against the
  // library as it is now and not as it was when previewed.
  plan.folders = context.service<notebooks::FolderHost>().host_list_notebook_index(stop);
  const std::vector<notebooks::NotebookListEntry> library =
      context.service<notebooks::NotebookListHost>().host_list_notebooks(stop);
  // The views point into `library`, which has to stay alive and unchanged while this set is in
  // use.
  std::set<std::string_view> known;
  for (const notebooks::NotebookListEntry& notebook : library) known.insert(notebook.id);
  for (Selected& notebook : std::get<std::vector<Selected>>(selection)) {
    if (known.count(notebook.id) > 0) {
      plan.present.push_back(std::move(notebook));
    } else {
      ++plan.missing;
    }
  }
  // The selection was not empty, so `missing` is at least one here and equals its full size.
  if (plan.present.empty()) {
    return fmt::format(
        "Nothing to organize: all {} selected notebook(s) no longer exist in the library. Run "
        "find_notebooks again.",
        plan.missing);
  }
  if (args.target.kind == Target::Kind::Existing) {
    // The same text is passed in both places because read_arguments folds folderId and folderName
    // into one reference. No match throws here, unlike a new folder name, which may legitimately
    // match nothing.
    auto found = resolve_notebook_group(plan.folders, args.target.text, args.target.text);
    if (auto* message = std::get_if<std::string>(&found))
      throw NotebookToolError(NotebookToolErrorKind::NoMatch, *message);
    const notebooks::FolderListing& folder = *std::get<const notebooks::FolderListing*>(found);
    Group group{folder.folder.name, {}, folder.folder.id, 0};
    for (const Selected& notebook : plan.present) {
      group.notebooks.push_back(&notebook);
      if (is_member(folder, notebook.id)) ++group.already_there;
    }
    plan.groups.push_back(std::move(group));
  } else if (args.target.kind == Target::Kind::New) {
    Group group{args.target.text, {}, std::nullopt, 0};
    for (const Selected& notebook : plan.present) group.notebooks.push_back(&notebook);
    // A "new" folder whose name already exists is reused: the group gets that folder's id and the
    // preview calls it existing.
    find_named_folder(group, args.target.text, plan.folders);
    plan.groups.push_back(std::move(group));
  } else {
    const seconds offset = local_utc_offset(context.host->host_env());
    // The map orders groups by the label's text and not by date, so "Apr 2024" comes before "Jan
    // 2023" in the preview and in the order of filing.
    std::map<std::string, Group> by_label;
    for (const Selected& notebook : plan.present) {
      const std::string label = month_label(notebook.created_at, offset);
      Group& group = by_label[label];
      group.name = label;
      group.notebooks.push_back(&notebook);
    }
    // "Undated" sorts after every "Mmm yyyy" label in byte order.
    for (auto& [label, group] : by_label) {
      // Has to run before the move below, which empties the group in the map.
      find_named_folder(group, label, plan.folders);
      plan.groups.push_back(std::move(group));
    }
  }
  plan.fingerprint = fingerprint_of(plan.groups, args.mode);
  return plan;
}

// Whether a notebook of `group` sits in a folder other than the group's own.
bool leaves_other_folder(const Plan& plan, const Group& group, std::string_view id) {
  for (const notebooks::FolderListing& folder : plan.folders) {
    if (group.folder_id && folder.folder.id == *group.folder_id) continue;
    if (is_member(folder, id)) return true;
  }
  return false;
}

json::Value pending_record(bool consumed, const std::string& fingerprint) {
  json::Value record = json::Value::object();
  record["consumed"] = consumed;
  record["fingerprint"] = fingerprint;
  return record;
}

std::string preview(const chat::ChatContext& context, const Plan& plan, Mode mode,
                    std::stop_token stop) {
  bool saved = true;
  // A failed save does not stop the preview, since nothing has been changed. The reply then
  // carries a note, because a confirmation depends on the stored record.
  try {
    context.save_artifact_parts(std::string(kPendingType), "application/json",
                                json_bytes(pending_record(false, plan.fingerprint)), {}, stop);
  } catch (const chat::HostError&) {
    saved = false;
  }
  std::string out = fmt::format("PREVIEW — nothing has changed yet. {} {} notebook(s):\n",
                                mode_word(mode), plan.present.size());
  for (const Group& group : plan.groups) {
    const std::string there =
        group.already_there > 0 ? fmt::format(", {} already there", group.already_there) : "";
    out += fmt::format("  • {} → \"{}\" ({}{})\n", group.notebooks.size(),
                       chat::clip_label(group.name),
                       group.folder_id ? "existing folder" : "NEW folder", there);
  }
  if (mode == Mode::Move) {
    // Counts notebooks, not memberships: one that sits in three other folders adds 1 here, while
    // the final report of apply counts the removals the host returns. Each notebook is in a single
    // group, so none is counted twice.
    size_t leaving = 0;
    for (const Group& group : plan.groups)
      for (const Selected* notebook : group.notebooks)
        if (leaves_other_folder(plan, group, notebook->id)) ++leaving;
    out += fmt::format("  • {} notebook(s) will leave the other folder(s) they are in\n", leaving);
  }
  if (plan.missing > 0) {
    out += fmt::format("  • {} selected notebook(s) no longer exist in the library — SKIPPED\n",
                       plan.missing);
  }
  out += kPreviewClosing;
  if (!saved) out += kPreviewNotSaved;
  return out;
}

// Whether the newest pending record is this plan's, unused, and answered by the user: their
// latest typed message stands after it in the chat and is no form submission.
bool preview_matches(const chat::ChatContext& context, const Plan& plan, std::stop_token stop) {
  const std::optional<std::string> text = context.latest_artifact_text(kPendingType, stop);
  if (!text) return false;
  try {
    const json::Value record = json::parse(*text);
    const json::Value* fingerprint = record.find("fingerprint");
    const json::Value* consumed = record.find("consumed");
    // A record whose consumed flag is missing is refused as well: only an explicit false leaves it
    // usable.
    if (fingerprint == nullptr || !fingerprint->is_string() ||
        fingerprint->as_string()->view() != plan.fingerprint || consumed == nullptr ||
        consumed->as_bool() != false)
      return false;
  } catch (const std::exception&) {
    return false;
  }
  const std::vector<chat::ArtifactEntry> artifacts = context.find_artifacts(stop);
  // The loop runs to the end on purpose, so the last pending record in the list sets the position.
  std::optional<size_t> record_at;
  for (size_t i = 0; i < artifacts.size(); ++i)
    if (artifacts[i].artifact_type == kPendingType) record_at = i;
  const std::optional<std::string> latest = chat::latest_user_message(context, artifacts, {}, stop);
  if (!record_at || !latest) return false;
  size_t latest_at = 0;
  for (size_t i = 0; i < artifacts.size(); ++i)
    if (artifacts[i].id == *latest) latest_at = i;
  // List positions stand for chat order. With the record at 5, a user message at 3 was typed
  // before the preview and cannot approve it, while one at 7 can.
  if (latest_at < *record_at) return false;
  std::optional<std::string> message;
  try {
    message = context.read_artifact_text(*latest, stop);
  } catch (const chat::HostError&) {
    return false;
  }
  return message && !chat::is_form_submission_text(*message);
}

// Files all groups first and removes old memberships afterwards. If the host fails while filing,
// no notebook has yet left a folder it was in.
std::string apply(const chat::ChatContext& context, const Plan& plan, Mode mode,
                  std::stop_token stop) {
  size_t created = 0;
  uint64_t added = 0;
  uint64_t removed = 0;
  std::vector<std::string> lines;
  // Runs parallel to plan.groups and holds each group's real folder id, including ids that exist
  // only once the folder has been created.
  std::vector<std::string> group_folder(plan.groups.size());
  // Captures the counters and lines by reference, so the report shows the state at the moment of
  // failure. If a folder is created but filing into it fails, the folder is counted although it
  // has no line of its own.
  auto failed = [&](const std::exception& e) {
    std::string out = fmt::format(
        "FAILED part-way: {}\nApplied before the failure: {} membership(s) added, {} folder(s) "
        "created, {} membership(s) removed.\n",
        chain_text(e), added, created, removed);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\n";
      out += lines[i];
    }
    return out +
           "\nTell the user exactly this. To finish, run find_notebooks and preview again — the "
           "library has changed.";
  };
  try {
    for (size_t g = 0; g < plan.groups.size(); ++g) {
      const Group& group = plan.groups[g];
      if (group.folder_id) {
        group_folder[g] = *group.folder_id;
      } else {
        group_folder[g] = context.service<notebooks::FolderHost>()
                              .host_create_notebook_folder(group.name, stop)
                              .folder.id;
        ++created;
      }
      std::vector<std::string> ids;
      for (const Selected* notebook : group.notebooks) ids.push_back(notebook->id);
      // The host's count is used for the totals, not the number of ids sent.
      const uint64_t n = context.service<notebooks::FolderHost>().host_change_notebook_folders(
          group_folder[g], ids, stop);
      added += n;
      lines.push_back(fmt::format("  • \"{}\": {} filed", chat::clip_label(group.name), n));
    }
    if (mode == Mode::Move) {
      for (const notebooks::FolderListing& folder : plan.folders) {
        std::vector<std::string> leaving;
        for (size_t g = 0; g < plan.groups.size(); ++g) {
          // The group's own folder is skipped, or Move would undo the filing just done. Another
          // group's folder is not: a notebook of "Mar 2024" that sits in the folder "Apr 2024" is
          // taken out of it.
          if (group_folder[g] == folder.folder.id) continue;
          for (const Selected* notebook : plan.groups[g].notebooks)
            if (is_member(folder, notebook->id)) leaving.push_back(notebook->id);
        }
        if (!leaving.empty())
          removed += context.service<notebooks::FolderHost>().host_remove_from_notebook_folder(
              folder.folder.id, leaving, stop);
      }
    }
  } catch (const chat::HostError& e) {
    return failed(e);
  }
  std::string out = fmt::format("Done: {} membership(s) added across {} folder(s) ({} created)",
                                added, plan.groups.size(), created);
  if (mode == Mode::Move) out += fmt::format(", {} membership(s) removed elsewhere", removed);
  if (plan.missing > 0) out += fmt::format(", {} missing notebook(s) skipped", plan.missing);
  out += ".\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

// The tool adds no data members; what links a preview to its confirmation lives in the chat's
// artifacts.
class OrganizeNotebooks final : public FactTool {
 public:
  OrganizeNotebooks()
      : FactTool({"organize_notebooks",
                  kDescription,
                  kSchema,
                  skills({"profile:group-recipe-v2", "library"}),
                  {}}) {}

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // Bad arguments throw here, before the selection or the library is read.
    const Arguments args = read_arguments(input);
    auto planned = build_plan(context, args, stop);
    if (auto* message = std::get_if<std::string>(&planned)) return reply(std::move(*message));
    const Plan& plan = std::get<Plan>(planned);
    if (!args.confirm) return reply(preview(context, plan, args.mode, stop));
    if (!preview_matches(context, plan, stop)) return reply(std::string(kRefused));
    // The record is marked consumed before the first change. If this save throws, nothing has been
    // applied; if apply fails half-way, the same approval cannot be used again and a new preview
    // is needed.
    context.save_artifact_parts(std::string(kPendingType), "application/json",
                                json_bytes(pending_record(true, plan.fingerprint)), {}, stop);
    return reply(apply(context, plan, args.mode, stop));
  }
};

}  // namespace

// Adds the offset before cutting to whole days, so the local date decides the month.
// "2024-03-31T23:30:00Z" at an offset of 3600 seconds is 00:30 on 1 April and gives "Apr 2024".
// floor rounds towards the past, which keeps times before 1970 on the right day.
std::string month_label(std::string_view created_at, seconds offset) {
  const auto instant = chat::parse_rfc3339(created_at);
  if (!instant) return "Undated";
  const year_month_day day(floor<days>(*instant + offset));
  return fmt::format("{} {}", kMonths[static_cast<unsigned>(day.month()) - 1],
                     static_cast<int>(day.year()));
}

chat::ToolHandle make_organize_notebooks(chat::ToolVariant) {
  return std::make_shared<OrganizeNotebooks>();
}

}  // namespace norva::notebook_tools
