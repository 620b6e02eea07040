/*
 * Filters the user's notebook library by the given criteria and records the result as the chat's
 * current notebook selection. The input is parsed into one criteria value before the host is asked
 * for anything, so bad input fails early. One pass over the library then collects pointers to the
 * matches, which are sorted, saved in full as an artifact, and listed in a shortened text answer.
 * The date helpers at the end keep days and exact instants apart: a day is compared in local time,
 * an instant as it is.
 */
#include "norva-notebook-tools/src/find_notebooks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-notebook-tools/src/notebook_groups.hpp"
#include "norva-notebook-tools/src/notebook_tool.hpp"
#include "norva-notebooks/src/folder_host.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::notebook_tools {

namespace {

using namespace std::chrono;

// Limits the lines of the answer only; the saved selection holds every match.
constexpr size_t kLinesShown = 20;
// Added to the answer when the save fails, also when nothing matched, because the tools that use
// the selection would otherwise quietly work on an older set.
constexpr std::string_view kSaveWarning =
    "\nWARNING: the selection could not be recorded, so organizing or a batch run would act on "
    "the PREVIOUS selection. Resolve the session store problem and search again.";
// The header of a non-empty answer, around the count, the description and the library total.
constexpr std::string_view kHeaderFound = "Found ";
constexpr std::string_view kHeaderMatching = " notebook(s) matching ";
constexpr std::string_view kHeaderOf = " (of ";
constexpr std::string_view kHeaderEnd =
    " in the library). They are now this chat's selection: organize_notebooks and "
    "run_recipe_on_group act on exactly these.\n";

constexpr std::string_view kDescription =
    "Search the user's notebook library by name, creation or update date, folder, processing "
    "status and trash, and record what matched as this chat's notebook selection. Every search "
    "replaces the selection that organize_notebooks and run_recipe_on_group act on, so search "
    "again before acting on a different set. Dates are days (YYYY-MM-DD, local time) or RFC 3339 "
    "timestamps; bounds include their endpoints.";
constexpr std::string_view kSchema = R"({"type":"object","additionalProperties":false,"properties":{
  "nameContains":{"type":"string","description":"Text the notebook's name must contain (any case)."},
  "createdAfter":{"type":"string","description":"Created on or after this day (YYYY-MM-DD) or timestamp (RFC 3339)."},
  "createdBefore":{"type":"string","description":"Created on or before this day (YYYY-MM-DD) or timestamp (RFC 3339)."},
  "updatedAfter":{"type":"string","description":"Updated on or after this day (YYYY-MM-DD) or timestamp (RFC 3339)."},
  "updatedBefore":{"type":"string","description":"Updated on or before this day (YYYY-MM-DD) or timestamp (RFC 3339)."},
  "unfoldered":{"type":"boolean","description":"true: only notebooks in no folder; false: only notebooks in some folder."},
  "inFolder":{"type":"string","description":"Only the members of this folder (notebook group), by id or name."},
  "status":{"type":"string","enum":["ready","importing","error"],"description":"Processing status: ready, importing or error."},
  "includeTrashed":{"type":"boolean","description":"Also match notebooks in the trash."}}})";

// An unset member does not filter, and the members that are set must all hold. `needle` is kept in
// lower case, while `folder` stays as typed until it is resolved against the folder list.
struct Criteria {
  std::optional<std::string> needle;
  std::optional<DateCriterion> created_after;
  std::optional<DateCriterion> created_before;
  std::optional<DateCriterion> updated_after;
  std::optional<DateCriterion> updated_before;
  std::optional<bool> unfoldered;
  std::optional<std::string> folder;
  std::optional<StatusClass> status;
  bool include_trashed = false;
};

// Accepts exactly the form YYYY-MM-DD. The length is tested first, which keeps the fixed positions
// below in range; "2024-3-1" has 8 characters and is rejected.
std::optional<year_month_day> parse_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8};
  const size_t lengths[3] = {4, 2, 2};
  for (size_t p = 0; p < 3; ++p) {
    for (size_t i = 0; i < lengths[p]; ++i) {
      const char c = text[starts[p] + i];
      if (c < '0' || c > '9') return std::nullopt;
      // Builds the number digit by digit: "2024" runs through 2, 20, 202 and 2024.
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  const year_month_day day{year(parts[0]), month(static_cast<unsigned>(parts[1])),
                           std::chrono::day(static_cast<unsigned>(parts[2]))};
  // Digits alone do not make a date: "2024-02-30" gets this far and is dropped here.
  if (!day.ok()) return std::nullopt;
  return day;
}

std::optional<DateCriterion> parse_date_criterion(const json::Value& input, std::string_view key) {
  const std::optional<std::string> text = trimmed_string(input, key);
  if (!text) return std::nullopt;
  // The plain day is tried first and keeps its own type, because it stands for a whole local day.
  // Turned into an instant here, an upper bound would stop at one moment of that day.
  if (const auto day = parse_day(*text)) return DateCriterion(*day);
  if (const auto instant = chat::parse_rfc3339(*text)) return DateCriterion(*instant);
  throw NotebookToolError(
      NotebookToolErrorKind::BadInput,
      fmt::format("{} must be an ISO date (YYYY-MM-DD) or RFC 3339 timestamp, not \"{}\"", key,
                  *text));
}

// Throws at the first value it can't use, so a wrong status is reported before a wrong date.
Criteria read_criteria(const json::Value& input) {
  Criteria criteria;
  if (const std::optional<std::string> status = trimmed_string(input, "status")) {
    if (*status == "ready") {
      criteria.status = StatusClass::Ready;
    } else if (*status == "importing") {
      criteria.status = StatusClass::Importing;
    } else if (*status == "error") {
      criteria.status = StatusClass::Error;
    } else {
      throw NotebookToolError(
          NotebookToolErrorKind::BadInput,
          fmt::format("status must be ready, importing or error, not \"{}\"", *status));
    }
  }
  // Folded once here; the search folds each name with the same function, so the two sides compare
  // alike. The description later shows this lower-case form, not the text as typed.
  if (const std::optional<std::string> needle = trimmed_string(input, "nameContains"))
    criteria.needle = platform::unicode_lower(*needle);
  criteria.created_after = parse_date_criterion(input, "createdAfter");
  criteria.created_before = parse_date_criterion(input, "createdBefore");
  criteria.updated_after = parse_date_criterion(input, "updatedAfter");
  criteria.updated_before = parse_date_criterion(input, "updatedBefore");
  // Has three states: unset does not filter, true keeps notebooks in no folder, false keeps those
  // in some folder. A plain bool could not tell "false" from "not given".
  if (const json::Value* unfoldered = input.find("unfoldered"))
    criteria.unfoldered = unfoldered->as_bool();
  criteria.folder = trimmed_string(input, "inFolder");
  if (const json::Value* trashed = input.find("includeTrashed"))
    criteria.include_trashed = trashed->as_bool().value_or(false);
  return criteria;
}

// Puts the phrases in a fixed order, whatever the order of the input, for example: name contains
// "lab", created on/after 2024-03-01, including trash. The text goes into both the answer and the
// saved selection.
std::string describe_notebook_criteria(const Criteria& c) {
  std::vector<std::string> phrases;
  if (c.needle) phrases.push_back(fmt::format("name contains \"{}\"", *c.needle));
  if (c.created_after) phrases.push_back("created on/after " + criterion_text(*c.created_after));
  if (c.created_before) phrases.push_back("created on/before " + criterion_text(*c.created_before));
  if (c.updated_after) phrases.push_back("updated on/after " + criterion_text(*c.updated_after));
  if (c.updated_before) phrases.push_back("updated on/before " + criterion_text(*c.updated_before));
  // Tests whether the value is present, then its truth, so an explicit false is described too.
  if (c.unfoldered) phrases.emplace_back(*c.unfoldered ? "in no folder" : "in a folder");
  if (c.folder) phrases.push_back(fmt::format("in folder \"{}\"", *c.folder));
  if (c.status) phrases.push_back(fmt::format("status {}", status_class_word(*c.status)));
  if (c.include_trashed) phrases.emplace_back("including trash");
  if (phrases.empty()) return "no criteria (everything)";
  std::string out;
  for (const std::string& phrase : phrases) {
    if (!out.empty()) out += ", ";
    out += phrase;
  }
  return out;
}

// Shifts the instant by the offset before cutting it to a day: 2024-03-01T23:30:00Z at an offset
// of two hours reads 2024-03-02. A time that can't be parsed is returned unchanged.
std::string local_day_text(std::string_view time, seconds offset) {
  const auto instant = chat::parse_rfc3339(time);
  if (!instant) return std::string(time);
  return criterion_text(DateCriterion(year_month_day(floor<days>(*instant + offset))));
}

class FindNotebooks final : public FactTool {
 public:
  FindNotebooks()
      : FactTool({"find_notebooks",
                  kDescription,
                  kSchema,
                  skills({"profile:group-recipe-v2", "library"}),
                  {}}) {}

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const Criteria criteria = read_criteria(input);
    // Read once and used for both the filter and the printed days, so a notebook that matched a
    // day is also shown under that day.
    const seconds offset = local_utc_offset(context.host->host_env());
    // `library` and `folders` must outlive the search: the sets below hold views of the ids in
    // `folders`, and `matches` points into `library`.
    const std::vector<notebooks::NotebookListEntry> library =
        context.service<notebooks::NotebookListHost>().host_list_notebooks(stop);
    const std::vector<notebooks::FolderListing> folders =
        context.service<notebooks::FolderHost>().host_list_notebook_index(stop);

    std::set<std::string_view> folder_set;
    if (criteria.folder) {
      // The same text is passed twice because the input may be either an id or a name. A failed
      // lookup gives a message, which ends the call before the stored selection is touched.
      auto found = resolve_notebook_group(folders, criteria.folder, criteria.folder);
      if (auto* message = std::get_if<std::string>(&found))
        throw NotebookToolError(NotebookToolErrorKind::NoMatch, *message);
      for (const std::string& id : std::get<const notebooks::FolderListing*>(found)->notebook_ids)
        folder_set.insert(id);
    }
    // Gathers the ids of all folders, not just the requested one, since "in no folder" is a
    // statement about the whole list.
    std::set<std::string_view> foldered;
    for (const notebooks::FolderListing& folder : folders)
      for (const std::string& id : folder.notebook_ids) foldered.insert(id);

    size_t total = 0;
    std::vector<const notebooks::NotebookListEntry*> matches;
    for (const notebooks::NotebookListEntry& notebook : library) {
      // Feature notebooks are left out before the count, so they appear neither in the matches nor
      // in the total.
      if (notebook.feature) continue;
      // Counted before the trash test and the other filters: the total includes trashed notebooks
      // even when the search leaves them out.
      ++total;
      if (notebook.trashed && !criteria.include_trashed) continue;
      if (criteria.needle &&
          platform::unicode_lower(notebook.name).find(*criteria.needle) == std::string::npos)
        continue;
      // Each pair of bounds is tested on its own, and a pair without bounds passes. Once a bound
      // is set, a notebook whose time can't be read drops out.
      if (!in_date_range(notebook.created_at, criteria.created_after, criteria.created_before,
                         offset) ||
          !in_date_range(notebook.updated_at, criteria.updated_after, criteria.updated_before,
                         offset))
        continue;
      // Equal truth values mean a mismatch: true with a notebook that is in a folder, or false
      // with one that is in none.
      if (criteria.unfoldered && *criteria.unfoldered == (foldered.count(notebook.id) > 0))
        continue;
      if (criteria.folder && folder_set.count(notebook.id) == 0) continue;
      if (criteria.status && status_class(notebook.status) != *criteria.status) continue;
      matches.push_back(&notebook);
    }
    // Compares the timestamps as text, which gives newest first as long as they share one format
    // and one UTC offset. Equal times keep the order of the library.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto* a, const auto* b) { return a->created_at > b->created_at; });

    const std::string described = describe_notebook_criteria(criteria);
    json::Value notebooks = json::Value::array();
    for (const notebooks::NotebookListEntry* notebook : matches) {
      json::Value item = json::Value::object();
      item["createdAt"] = notebook->created_at;
      item["notebookId"] = notebook->id;
      item["notebookName"] = notebook->name;
      notebooks.as_array()->push_back(std::move(item));
    }
    json::Value selection = json::Value::object();
    selection["count"] = json::Value(static_cast<uint64_t>(matches.size()));
    // Moves the input away, which is fine here because `criteria` holds its own copies; `input`
    // must not be read after this.
    selection["criteria"] = std::move(input);
    selection["described"] = described;
    selection["notebooks"] = std::move(notebooks);
    std::string_view warning;
    try {
      // Saved even when nothing matched. Skipping an empty result would leave the previous
      // selection in force, and the tools that follow would act on notebooks this search did not
      // find.
      context.save_artifact_parts("notebook-selection", "application/json", json_bytes(selection),
                                  {}, stop);
    } catch (const chat::HostError&) {
      // A host error becomes a warning so that the matches are still shown. Exceptions of other
      // types leave the call.
      warning = kSaveWarning;
    }

    if (matches.empty())
      return reply(fmt::format("No notebooks match {} (of {} in the library).{}", described, total,
                               warning));
    std::string out = fmt::format("{}{}{}{}{}{}{}", kHeaderFound, matches.size(), kHeaderMatching,
                                  described, kHeaderOf, total, kHeaderEnd);
    // With 25 matches the answer announces the first 20, lists them and ends with "… and 5 more";
    // with exactly 20 neither line appears.
    if (matches.size() > kLinesShown) out += fmt::format("First {}, newest first:\n", kLinesShown);
    for (size_t i = 0; i < matches.size() && i < kLinesShown; ++i) {
      const notebooks::NotebookListEntry& notebook = *matches[i];
      std::string holders;
      // A notebook can be in several folders, so the names are joined and the joined text is
      // clipped as one label. The scan runs only for the lines shown.
      for (const notebooks::FolderListing& folder : folders) {
        if (std::find(folder.notebook_ids.begin(), folder.notebook_ids.end(), notebook.id) ==
            folder.notebook_ids.end())
          continue;
        if (!holders.empty()) holders += ", ";
        holders += folder.folder.name;
      }
      out += fmt::format("  • \"{}\" — created {} — {}\n", chat::clip_label(notebook.name),
                         local_day_text(notebook.created_at, offset),
                         holders.empty() ? std::string("no folder") : chat::clip_label(holders));
    }
    if (matches.size() > kLinesShown)
      out += fmt::format("  … and {} more\n", matches.size() - kLinesShown);
    out += warning;
    return reply(std::move(out));
  }
};

}  // namespace

bool in_date_range(std::string_view time, const std::optional<DateCriterion>& lower,
                   const std::optional<DateCriterion>& upper, seconds offset) {
  // Comes before the parsing, so an unreadable time fails only when there is a bound to test it
  // against.
  if (!lower && !upper) return true;
  const auto instant = chat::parse_rfc3339(time);
  if (!instant) return false;
  // Day bounds are compared with this local day. At an offset of minus five hours,
  // 2024-03-02T03:00:00Z falls on 2024-03-01 and so meets an upper bound of that day.
  const sys_days local_day = floor<days>(*instant + offset);
  // <0: the time lies before the bound, 0: on it, >0: after it.
  auto compare = [&](const DateCriterion& bound) -> int {
    // Compares whole days, so every moment of the bound's day gives 0, up to its last nanosecond.
    if (const auto* day = std::get_if<year_month_day>(&bound)) {
      const sys_days d(*day);
      return local_day < d ? -1 : (local_day > d ? 1 : 0);
    }
    // An exact instant is compared directly; the offset plays no part, since both sides are points
    // in absolute time.
    const auto& at = std::get<sys_time<nanoseconds>>(bound);
    return *instant < at ? -1 : (*instant > at ? 1 : 0);
  };
  // Only a result strictly outside the bound rejects. A 0 passes both tests, which makes both ends
  // inclusive.
  if (lower && compare(*lower) < 0) return false;
  if (upper && compare(*upper) > 0) return false;
  return true;
}

// A day prints as it was given. An instant prints in UTC whatever offset it was written with:
// 2024-03-01T10:00:00+02:00 becomes 2024-03-01T08:00:00+00:00.
std::string criterion_text(const DateCriterion& criterion) {
  if (const auto* day = std::get_if<year_month_day>(&criterion)) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day->year()),
                       static_cast<unsigned>(day->month()), static_cast<unsigned>(day->day()));
  }
  const auto& at = std::get<sys_time<nanoseconds>>(criterion);
  // Rounds down and not toward zero, so the time within the day is never negative, also for
  // instants before 1970.
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const nanoseconds in_day = at - day;
  const auto h = duration_cast<hours>(in_day);
  const auto m = duration_cast<minutes>(in_day - h);
  const auto s = duration_cast<seconds>(in_day - h - m);
  const int64_t nanos = (in_day - h - m - s).count();
  std::string fraction;
  // Takes the shortest of 3, 6 or 9 digits that loses nothing: 500,000,000 ns gives ".500",
  // 250,000 ns gives ".000250" and 1,500 ns gives ".000001500". Whole seconds get no fraction.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      fraction = fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1000 == 0) {
      fraction = fmt::format(".{:06}", nanos / 1000);
    } else {
      fraction = fmt::format(".{:09}", nanos);
    }
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     h.count(), m.count(), s.count(), fraction);
}

chat::ToolHandle make_find_notebooks(chat::ToolVariant) {
  return std::make_shared<FindNotebooks>();
}

}  // namespace norva::notebook_tools
