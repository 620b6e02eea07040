/*
 * Turns a script's browser call into one typed action, and that action's outcome back into a
 * script value. Each member function reads its arguments by position, checks what the parameter
 * types cannot express, and passes the action to `step`, which sends it through the run guard and
 * then through `outcome_value`. The positions must therefore match the parameter order in
 * `browser_member_table`, where `spec` adds `label` at the end. Argument checks come before
 * `step`, so a call they refuse counts no step and claims no label.
 */
#include "norva-dalvo/src/browser/members.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "norva-browser/src/records.hpp"
#include "norva-dalvo/src/browser/guard.hpp"
#include "norva-dalvo/src/convert.hpp"
#include "norva-dalvo/src/member.hpp"
#include "norva-dalvo/src/road/tables.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;
namespace act = browser::browser_action;
namespace out = browser::browser_outcome;
using sl::ParamPass;
using sl::ParamSpec;
using sl::ParamType;

constexpr std::string_view kElementShape =
    "expected an element as (role, name) or (role, name, nth)";
// Inclusive upper bound for `timeout_s`. `wait_for_member` also uses this value plus one to mark
// an integer too large to convert.
constexpr double kMaxTimeoutSeconds = 300;
constexpr int32_t kMaxDownloadMb = 500;
// Turns `max_mb` into bytes: the default of 50 becomes 52428800.
constexpr uint64_t kMegabyte = 1048576;

// ---- parameter specifications ----

ParamSpec required(std::string name, ParamType type,
                   ParamPass pass = ParamPass::PositionalOrNamed) {
  return ParamSpec{std::move(name), pass, true, type, std::nullopt};
}
// Without a default the argument may be absent and has to be read through `optional_str` or
// `optional_nth`. With one, as for `prefix` or `max_mb`, the member reads its position directly.
ParamSpec named_optional(std::string name, ParamType type,
                         std::optional<sl::ParamDefault> default_value = std::nullopt) {
  return ParamSpec{std::move(name), ParamPass::NamedOnly, false, type, std::move(default_value)};
}
ParamSpec label_param() { return named_optional("label", ParamType::Str); }

// ---- reading arguments ----

std::optional<std::string_view> optional_str(const sl::Arguments& args, size_t i) {
  // An explicit None means the same as leaving the argument out.
  if (!args.given(i) || args[i].is_none()) return std::nullopt;
  return args.str(i);
}

std::optional<int64_t> optional_nth(const sl::Arguments& args, size_t i) {
  if (!args.given(i) || args[i].is_none()) return std::nullopt;
  return args.int32(i);
}

// Relies on `spec` putting `label` last in each parameter list. A parameter added after it would
// be read as the label.
std::optional<std::string_view> label_of(const sl::Arguments& args) {
  return optional_str(args, args.size() - 1);
}

// Runs `action` as one step and turns its outcome into the member's value.
sl::Value step(const sl::Arguments& args, browser::BrowserAction action) {
  const std::optional<uint32_t> line = member_call_line(args.thread());
  const browser::BrowserOutcome outcome =
      browser_run_guard(std::move(action), label_of(args), line);
  // The spec's name decides which kind of outcome is accepted, so renaming a member in the table
  // also means changing the names compared in `outcome_value`.
  return outcome_value(args.thread(), args.spec().name, outcome);
}

// Checks only the upper end of the range: 2147483648 fails here, while a negative number passes
// and is refused by `locator` with its own message.
std::optional<int64_t> element_nth(const sl::Value& v) {
  const std::optional<int64_t> n = sl::int_value(v);
  if (!n || *n > INT32_MAX) {
    sl::fail_call(
        fmt::format("nth: {} out of range (want value in signed 32-bit range)", sl::int_text(v)));
  }
  return n;
}

// ---- the members ----

sl::Value open_member(const sl::Arguments& args) {
  return step(args, act::Open{std::string(args.str(0))});
}

sl::Value goto_member(const sl::Arguments& args) {
  return step(args, act::Goto{std::string(args.str(0))});
}

sl::Value click_member(const sl::Arguments& args) {
  return step(args, act::Click{locator(args.str(0), args.str(1), optional_nth(args, 2))});
}

sl::Value fill_member(const sl::Arguments& args) {
  // `value` sits at position 2, so `nth` is at 3 here and in `select_member`, but at 2 in
  // `click_member`.
  browser::Locator target = locator(args.str(0), args.str(1), optional_nth(args, 3));
  return step(args, act::Fill{std::move(target), std::string(args.str(2))});
}

sl::Value select_member(const sl::Arguments& args) {
  browser::Locator target = locator(args.str(0), args.str(1), optional_nth(args, 3));
  return step(args, act::Select{std::move(target), std::string(args.str(2))});
}

sl::Value press_member(const sl::Arguments& args) {
  const std::string_view key = args.str(0);
  // The match is exact, so "enter" in lower case is refused.
  if (key != "Enter" && key != "Tab" && key != "Escape") {
    sl::fail_call(fmt::format("press takes \"Enter\", \"Tab\" or \"Escape\", got {}",
                              json::debug_quoted(key)));
  }
  return step(args, act::Press{std::string(key)});
}

sl::Value wait_for_member(const sl::Arguments& args) {
  browser::Locator target = locator(args.str(0), args.str(1), optional_nth(args, 2));
  // The parameter is declared as Any so that both 15 and 0.5 are accepted; the type is sorted out
  // here. Its default means there is a value even when the script gives none.
  const sl::Value& timeout = args[3];
  double seconds = 0;
  if (timeout.is_float()) {
    seconds = timeout.as_float();
  } else if (timeout.is_int()) {
    const std::optional<int64_t> whole = sl::int_value(timeout);
    // An integer that does not fit 64 bits becomes 301, which the range check below refuses like
    // any other value that is too large.
    seconds = whole ? static_cast<double>(*whole) : kMaxTimeoutSeconds + 1;
  } else {
    sl::fail_call("timeout_s must be a number");
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well. 0 is refused and 300 is allowed.
  if (!(seconds > 0 && seconds <= kMaxTimeoutSeconds)) {
    sl::fail_call(fmt::format("timeout_s must be between 0 and {}", kMaxTimeoutSeconds));
  }
  // Cut to whole milliseconds, not rounded: 1.2345 seconds becomes 1234. The range check above
  // must come first, since converting a negative or huge double to an unsigned integer is
  // undefined.
  const auto timeout_ms = static_cast<uint64_t>(seconds * 1000);
  return step(args, act::WaitFor{std::move(target), timeout_ms});
}

sl::Value text_member(const sl::Arguments& args) {
  browser::Locator target = locator(args.str(0), args.str(1), optional_nth(args, 2));
  return step(args, act::Text{std::move(target), args.flag(3)});
}

sl::Value page_text_member(const sl::Arguments& args) { return step(args, act::PageText{}); }

sl::Value ask_person_member(const sl::Arguments& args) {
  std::string prompt(args.str(0));
  // `image` and `fill` are declared as Any, so their shape is checked only here. `element_locator`
  // takes a tuple, a list or a dict for either.
  browser::Locator image = element_locator(args[1]);
  browser::Locator fill = element_locator(args[2]);
  return step(args, act::AskPerson{std::move(prompt), std::move(image), std::move(fill)});
}

// The label of a hand-off field without one of its own: the name without its trailing spaces,
// "*" and ":".
std::string field_label(std::string_view name) {
  // "Title Number *:" becomes "Title Number". A name made up only of these characters gives an
  // empty label.
  const size_t end = name.find_last_not_of(" *:");
  return std::string(end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1));
}

// Checks the whole form before the step runs: one malformed field refuses the call, and no part of
// the form reaches the person.
sl::Value hand_off_member(const sl::Arguments& args) {
  constexpr std::string_view kFieldShape =
      "each browser.hand_off field is (role, name, value) or (role, name, value, label)";
  const sl::Value& fill = args[1];
  if (!fill.is(sl::ObjType::List) && !fill.is(sl::ObjType::Tuple)) {
    sl::fail_call("browser.hand_off needs fill = [(role, name, value), ...]");
  }
  std::vector<browser::HandOffField> fields;
  for (const sl::Value& item : sl::list_items(fill)) {
    if (!item.is(sl::ObjType::List) && !item.is(sl::ObjType::Tuple)) {
      sl::fail_call(std::string(kFieldShape));
    }
    const std::vector<sl::Value> parts = sl::list_items(item);
    if (parts.size() != 3 && parts.size() != 4) sl::fail_call(std::string(kFieldShape));
    // Role, name and value must all be strings, so a script has to convert a number such as 42
    // before passing it as a value.
    for (size_t i = 0; i < 3; ++i) {
      if (!parts[i].is_string()) sl::fail_call(std::string(kFieldShape));
    }
    const std::string_view name = parts[1].str();
    // A fourth item that is not a string, such as None, counts as not given, and the label is then
    // derived from the name.
    std::string label =
        parts.size() == 4 && parts[3].is_string() ? std::string(parts[3].str()) : field_label(name);
    // The locator gets the name in full, with any trailing "*" or ":"; only the label shown to the
    // person is shortened.
    fields.push_back(browser::HandOffField{locator(parts[0].str(), name), std::move(label),
                                           std::string(parts[2].str())});
  }
  // An empty list passes the shape check above and never enters the loop, so it is caught here.
  if (fields.empty()) sl::fail_call("browser.hand_off needs at least one field to fill");
  return step(args, act::HandOff{std::string(args.str(0)), std::move(fields)});
}

sl::Value review_member(const sl::Arguments& args) {
  const std::string_view title = json::trim_unicode(args.str(0));
  if (title.empty()) sl::fail_call("browser.review needs a title, e.g. the name being screened");
  std::optional<std::string> subtitle;
  if (const std::optional<std::string_view> given = optional_str(args, 1)) {
    // A blank subtitle counts as none. One with text is passed on as written, whereas the title
    // goes on without its outer white space.
    if (!json::trim_unicode(*given).empty()) subtitle = std::string(*given);
  }
  return step(args, act::Review{std::string(title), std::move(subtitle), args.flag(2)});
}

sl::Value download_member(const sl::Arguments& args) {
  constexpr std::string_view kMimeShape =
      "expect_mime must be a MIME type such as \"application/pdf\"";
  const int32_t max_mb = args.int32(2);
  browser::Locator click = element_locator(args[0]);
  std::string mime(json::trim_unicode(args.str(1)));
  if (mime.empty()) sl::fail_call(std::string(kMimeShape));
  // Lower-cases ASCII letters only, so "Application/PDF" is sent as "application/pdf".
  for (char& c : mime) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The only check on the form is that a slash occurs somewhere; the type is not compared with a
  // list of known ones.
  if (mime.find('/') == std::string::npos) sl::fail_call(std::string(kMimeShape));
  // Must come before the cast to unsigned below, where a negative limit would turn into an
  // enormous one.
  if (max_mb < 1 || max_mb > kMaxDownloadMb) {
    sl::fail_call(fmt::format("max_mb must be between 1 and {}", kMaxDownloadMb));
  }
  return step(args, act::Download{std::move(click), std::move(mime),
                                  static_cast<uint64_t>(max_mb) * kMegabyte});
}

// ---- the table ----

using Member = sl::Value (*)(const sl::Arguments&);

// The docstring's lines joined by line feeds (make_member stores each with a leading space).
std::string lines(std::initializer_list<std::string_view> parts) {
  std::string doc;
  // The line feed goes in only once there is text before it, so a docstring of one line gets none.
  for (std::string_view part : parts) {
    if (!doc.empty()) doc += '\n';
    doc += part;
  }
  return doc;
}

std::shared_ptr<const sl::NativeSpec> spec(std::string name, const std::string& doc,
                                           std::vector<ParamSpec> params, Member fn) {
  // Appended after the member's own parameters, which keeps their positions unchanged: `click` has
  // its own at 0 to 2 and `label` at 3, while `page_text` has only `label`, at 0.
  params.push_back(label_param());
  return make_member(std::move(name), doc, std::move(params),
                     [fn](sl::Thread&, const sl::Arguments& args) { return fn(args); });
}

}  // namespace

MemberTable browser_member_table() {
  // Has no default, so the members can tell a missing `nth` from 0. The locator then carries no
  // index instead of the first one.
  const ParamSpec nth = named_optional("nth", ParamType::Int);
  MemberTable members;
  members.push_back(spec("open",
                         lines({"Start this run's browser session and load `url`. Needs "
                                "`DOMAINS`."}),
                         {required("url", ParamType::Str)}, open_member));
  members.push_back(spec("goto",
                         lines({"Load `url` in the running session. It must be within "
                                "`DOMAINS`."}),
                         {required("url", ParamType::Str)}, goto_member));
  members.push_back(spec(
      "click", lines({"Click the element with this accessibility role and name."}),
      {required("role", ParamType::Str), required("name", ParamType::Str), nth}, click_member));
  members.push_back(spec("fill",
                         lines({"Focus the element and type `value`, replacing what it held."}),
                         {required("role", ParamType::Str), required("name", ParamType::Str),
                          required("value", ParamType::Str), nth},
                         fill_member));
  members.push_back(spec("select",
                         lines({"Pick `option` (its visible text) in a combobox or list box."}),
                         {required("role", ParamType::Str), required("name", ParamType::Str),
                          required("option", ParamType::Str), nth},
                         select_member));
  members.push_back(spec("press", lines({"Send one key: \"Enter\", \"Tab\" or \"Escape\"."}),
                         {required("key", ParamType::Str)}, press_member));
  // The order gives `nth` position 2 and `timeout_s` position 3, as `wait_for_member` reads them.
  // The default is an int and takes the integer branch there.
  members.push_back(spec("wait_for",
                         lines({"Wait until the element exists. A timeout fails the run."}),
                         {required("role", ParamType::Str), required("name", ParamType::Str), nth,
                          named_optional("timeout_s", ParamType::Any, int64_t{15})},
                         wait_for_member));
  members.push_back(spec(
      "text",
      lines({"The element's accessible name, or its value when it has no name. `prefix = True`",
             "finds an element whose name starts with `name`, for a label followed by a "
             "value."}),
      {required("role", ParamType::Str), required("name", ParamType::Str), nth,
       named_optional("prefix", ParamType::Bool, false)},
      text_member));
  members.push_back(
      spec("page_text",
           lines({"The page's visible text as the person sees it, one line per line on screen, for",
                  "reading labelled values: `Title Status:PRINT ELECTRONIC TITLE`."}),
           {}, page_text_member));
  members.push_back(spec(
      "ask_person",
      lines({"Hand one field to the person running the recipe, e.g. a CAPTCHA: Norva's panel",
             "shows `image = (role, name)` and `prompt`, and what the person types goes into",
             "`fill = (role, name)`. Norva never answers for them. Exit stops the run."}),
      {required("prompt", ParamType::Str), required("image", ParamType::Any, ParamPass::NamedOnly),
       required("fill", ParamType::Any, ParamPass::NamedOnly)},
      ask_person_member));
  // `fill` can be passed only by name, yet it still has position 1, which is where
  // `hand_off_member` reads it.
  members.push_back(spec(
      "hand_off",
      lines({"Hand a form to the person running the recipe. Norva's panel shows `prompt` and",
             "each value in `fill = [(role, name, value), ...]` (a 4th item names it in the",
             "panel), with a button that types them in plainly. The person submits the form",
             "themselves, then presses Done; Norva never submits it. Exit stops the run."}),
      {required("prompt", ParamType::Str), required("fill", ParamType::Any, ParamPass::NamedOnly)},
      hand_off_member));
  members.push_back(
      spec("review",
           lines({"Pause on the current page for the person running the recipe. They may browse",
                  "within `DOMAINS`, then choose Accept, Skip or Exit in Norva's panel beside the",
                  "page. Returns `{\"decision\": \"accept\" | \"skip\", \"note\", \"capture\"}`; "
                  "`capture` is",
                  "the full-page capture's artifact id on Accept, else None. `require_note = True`",
                  "keeps Accept waiting for a note. Exit stops the run with no further action."}),
           {required("title", ParamType::Str), named_optional("subtitle", ParamType::Str),
            named_optional("require_note", ParamType::Bool, false)},
           review_member));
  // None of these can be passed by position, but their order here still sets the indexes in
  // `download_member`: `click` 0, `expect_mime` 1, `max_mb` 2.
  members.push_back(spec(
      "download",
      lines({"Click `click = (role, name)` and capture the file it downloads into the notebook",
             "as a source document. Returns `{document_id, document_ids, file_id, file_name,",
             "size_bytes, sha256}`."}),
      {required("click", ParamType::Any, ParamPass::NamedOnly),
       required("expect_mime", ParamType::Str, ParamPass::NamedOnly),
       named_optional("max_mb", ParamType::Int, int64_t{50})},
      download_member));
  return members;
}

sl::Value browser_namespace(sl::Heap& heap, std::string name) {
  // Comes first because the loop below reads the browser members from the installed tables, not
  // from `browser_member_table` directly.
  install_road_member_tables();
  std::vector<std::pair<std::string, sl::Value>> entries;
  for (const auto& member : member_table(NorvaModule::ConnectorsBrowser)) {
    entries.emplace_back(member->name, sl::new_native(heap, member));
  }
  return sl::new_namespace(heap, std::move(name), std::move(entries));
}

// Members that name an element all build it here, so the role and `nth` rules are the same for
// each. The role is trimmed and must not be blank; the name is taken exactly as given and may be
// empty.
browser::Locator locator(std::string_view role, std::string_view name, std::optional<int64_t> nth) {
  const std::string_view trimmed = json::trim_unicode(role);
  if (trimmed.empty()) sl::fail_call("an element needs a role, e.g. \"button\" or \"link\"");
  // Refused before the cast to uint32_t below, which would turn -1 into 4294967295.
  if (nth && *nth < 0) sl::fail_call(fmt::format("nth must be 0 or more, got {}", *nth));
  browser::Locator out{std::string(trimmed), std::string(name), std::nullopt};
  if (nth) out.nth = static_cast<uint32_t>(*nth);
  return out;
}

// Accepts ("button", "Save"), ("button", "Save", 1), the same as a list, or a dict with the keys
// "role", "name" and an optional "nth". Anything else, such as a bare string, gets the shape
// message at the end.
browser::Locator element_locator(const sl::Value& element) {
  if (element.is(sl::ObjType::Tuple) || element.is(sl::ObjType::List)) {
    const std::vector<sl::Value> parts = sl::list_items(element);
    if (parts.size() != 2 && parts.size() != 3) sl::fail_call(std::string(kElementShape));
    if (!parts[0].is_string()) sl::fail_call("the element's role must be a string");
    if (!parts[1].is_string()) sl::fail_call("the element's name must be a string");
    std::optional<int64_t> nth;
    if (parts.size() == 3) {
      if (!parts[2].is_int()) sl::fail_call("nth must be an int");
      nth = element_nth(parts[2]);
    }
    return locator(parts[0].str(), parts[1].str(), nth);
  }
  if (element.is(sl::ObjType::Dict)) {
    std::optional<sl::Value> role;
    std::optional<sl::Value> name;
    std::optional<sl::Value> nth;
    // Keys other than these three are passed over without an error, as are keys that are not
    // strings.
    for (auto& [key, value] : sl::dict_items(element)) {
      if (!key.is_string()) continue;
      if (key.str() == "role") role = value;
      if (key.str() == "name") name = value;
      if (key.str() == "nth") nth = value;
    }
    if (!role || !role->is_string()) sl::fail_call("the element dict needs a \"role\"");
    if (!name || !name->is_string()) sl::fail_call("the element dict needs a \"name\"");
    std::optional<int64_t> index;
    // Only an int sets the index, so an "nth" of None is the same as leaving the key out.
    if (nth && nth->is_int()) index = element_nth(*nth);
    return locator(role->str(), name->str(), index);
  }
  sl::fail_call(std::string(kElementShape));
}

// Each member accepts one kind of outcome: text for `text` and `page_text`, a review for `review`,
// a download for `download`, and a plain Done, returned as None, for the others. A mismatch falls
// through every branch to the failure at the end, by which time the step has already run.
sl::Value outcome_value(sl::Thread& thread, std::string_view member,
                        const browser::BrowserOutcome& outcome) {
  const bool wants_text = member == "text" || member == "page_text";
  const bool wants_review = member == "review";
  const bool wants_download = member == "download";
  const bool wants_done = !wants_text && !wants_review && !wants_download;
  if (wants_done && std::holds_alternative<out::Done>(outcome)) return sl::Value::none();
  if (wants_text) {
    if (const auto* text = std::get_if<out::Text>(&outcome)) {
      return sl::new_string(sl::heap_of(thread), text->text);
    }
  }
  if (wants_review) {
    if (const auto* review = std::get_if<out::Review>(&outcome)) {
      // `capture` is None when the outcome carries no artifact id, and a decision other than
      // Accept is reported as "skip".
      json::Value::Object dict{
          {"capture",
           review->capture_artifact_id ? json::Value(*review->capture_artifact_id) : json::Value()},
          {"decision",
           json::Value(review->decision == browser::ReviewDecision::Accept ? "accept" : "skip")},
          {"note", json::Value(review->note)},
      };
      return json_to_value(thread, json::Value(std::move(dict)));
    }
  }
  if (wants_download) {
    if (const auto* download = std::get_if<out::Download>(&outcome)) {
      std::vector<json::Value> ids(download->staged.document_ids.begin(),
                                   download->staged.document_ids.end());
      // Copied out before `ids` is moved into the dict below. With ids "d1" and "d2",
      // `document_id` is "d1" and `document_ids` holds both; with no ids it is None and the list
      // is empty.
      json::Value first = ids.empty() ? json::Value() : ids.front();
      json::Value::Object dict{
          {"document_id", std::move(first)},
          {"document_ids", json::Value(std::move(ids))},
          {"file_id", json::Value(download->staged.file_id)},
          {"file_name", json::Value(download->file_name)},
          {"sha256", json::Value(download->sha256)},
          {"size_bytes", json::Value(static_cast<unsigned long long>(download->size_bytes))},
      };
      return json_to_value(thread, json::Value(std::move(dict)));
    }
  }
  sl::fail_call(
      fmt::format("unexpected browser result {}", browser::browser_outcome_debug(outcome)));
}

}  // namespace norva::dalvo
