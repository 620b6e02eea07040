/*
 * Answers a request to pin loan applications with a text that states the resulting set. The
 * arguments are read, cleaned and checked for a known provider before the chat's pin lock is
 * taken. Under the lock the current set is read, the request is merged into it or into an empty
 * list, and the result is saved as one whole new snapshot. Holding the lock over both the read and
 * the save keeps two calls for one chat from losing each other's pins. Bad arguments and an
 * unreadable set come back as plain text, while a stopped wait for the lock leaves as an
 * exception.
 */
#include "norva-los-tools/src/pin_applications.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-los-tools/src/pinned_set.hpp"

namespace norva::los_tools {

namespace {

// The tool's own texts: its description, the descriptions of its input, and the fixed pieces of
// its answer.
struct Texts {
  static constexpr std::string_view kDescription =
      "Pin the loan applications this conversation is about (from Sync1 or MeridianLink). Once "
      "a chat has pinned applications, the application tools read only those, so pin every "
      "application the user wants to work on. Pinning adds to the current set; set replace to "
      "start a new set instead.";
  static constexpr std::string_view kSchema =
      R"({"type":"object","properties":{)"
      R"("applications":{"type":"array","description":"The applications to pin, in order.",)"
      R"("items":{"type":"object","properties":{)"
      R"("provider":{"type":"string","enum":["sync1","meridianlink"],)"
      R"("description":"The system that holds the application."},)"
      R"("id":{"type":"string","description":"The application's number or id in that system."},)"
      R"("guid":{"type":"string","description":"The application's global id, when known."},)"
      R"("name":{"type":"string","description":"A display name, usually the applicant's."},)"
      R"("state":{"type":"string","description":"The application's status, when known."}},)"
      R"("required":["provider","id"]}},)"
      R"("label":{"type":"string","description":"A short label for a set of two or more )"
      R"(applications."},)"
      R"("replace":{"type":"boolean","description":"true to replace the current set instead of )"
      R"(adding to it."}},)"
      R"("required":["applications"]})";
  // The braces are literal text. This piece is returned without formatting; used as a format
  // string, fmt would take them for a replacement field.
  static constexpr std::string_view kNoApplications =
      "Error: provide at least one application to pin ({provider, id, \u2026}).";
  // Filled through fmt::runtime, so the placeholders are matched with the arguments only when the
  // text is built: a changed number of {} here or in the other formatted texts still compiles.
  static constexpr std::string_view kUnknownProvider =
      "Error: unknown provider '{}'. Pin applications only from sync1 or meridianlink.";
  static constexpr std::string_view kUnreadableSet =
      "Error: couldn't read the current pinned set ({}); leaving it unchanged. Try again.";
  static constexpr std::string_view kLeadIn = "Pinned ";
  static constexpr std::string_view kCountJoiner = " \u2014 ";
  static constexpr std::string_view kCountText = " application";
  static constexpr std::string_view kNoteJoiner = " in this chat's pinned set.";
  static constexpr std::string_view kReplaced =
      " Replaced the previous pin ({} \u2192 {} application{}).";
  static constexpr std::string_view kClosing =
      " The application tools now read only the pinned applications; pin more with "
      "pin_applications when the user moves on to another one.";
};

std::string plural_s(size_t count) { return count == 1 ? "" : "s"; }

// The requested applications that read as pins, cleaned, without those whose id cleans away.
std::vector<PinnedApp> requested_applications(const json::Value& arguments) {
  std::vector<PinnedApp> apps;
  const json::Value* list = arguments.is_object() ? arguments.find("applications") : nullptr;
  if (list == nullptr || !list->is_array()) return apps;
  for (const json::Value& item : *list->as_array()) {
    if (!item.is_object()) continue;
    PinnedApp app;
    // An item that doesn't read as a PinnedApp, such as one without an id, is skipped and the rest
    // still count. If no item is left, call answers with kNoApplications.
    try {
      app = json::read_from_value<PinnedApp>(item);
    } catch (const json::Error&) {
      continue;
    }
    app = clean_pinned_app(std::move(app));
    if (!app.id.empty()) apps.push_back(std::move(app));
  }
  return apps;
}

// Adds `app` to `list`, or fills the missing guid, name and state of the entry of the same
// provider and id.
void merge_application(std::vector<PinnedApp>& list, PinnedApp app) {
  // The match is on exact provider and id; the guid plays no part. Values already present win: an
  // entry with an empty name takes "A" from the first request and keeps it when a later one says
  // "B". Repeats within one request fold together the same way, since call merges item by item.
  for (PinnedApp& entry : list) {
    if (entry.provider != app.provider || entry.id != app.id) continue;
    if (!entry.guid) entry.guid = std::move(app.guid);
    if (entry.name.empty()) entry.name = std::move(app.name);
    if (entry.state.empty()) entry.state = std::move(app.state);
    return;
  }
  list.push_back(std::move(app));
}

class PinApplications final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    // The schema text is parsed anew for each call of definition, so it must stay valid JSON.
    return chat::ToolDefinition{"pin_applications", std::string(Texts::kDescription),
                                json::parse(Texts::kSchema)};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    std::vector<PinnedApp> requested = requested_applications(arguments);
    if (requested.empty()) return chat::ToolOutput::plain(std::string(Texts::kNoApplications));
    // One unknown provider refuses the whole request before anything is read or saved. The
    // comparison is exact but sees the cleaned text, so " sync1 " has already become "sync1".
    for (const PinnedApp& app : requested) {
      if (app.provider != "sync1" && app.provider != "meridianlink") {
        return chat::ToolOutput::plain(
            fmt::format(fmt::runtime(Texts::kUnknownProvider), app.provider));
      }
    }
    const json::Value* replace_arg = arguments.find("replace");
    const bool replace = replace_arg != nullptr && replace_arg->as_bool() == true;
    std::optional<std::string> label_arg;
    if (const json::Value* label = arguments.find("label"); label && label->is_string()) {
      label_arg = clean_pin_text(std::string_view(*label->as_string()), 120);
    }

    // Taken after the argument checks, so a bad request never waits for another call. It stands
    // outside the try below, so a stopped wait isn't turned into the unreadable-set text.
    const PinLockHold hold(context.session_id(), stop);
    std::optional<PinSnapshot> current;
    try {
      // Read even when replace is set, because the note needs the old size. An unreadable set
      // therefore ends a replacing call as well.
      current = parse_pin_snapshot(context, stop);
    } catch (const LosToolsError& e) {
      return chat::ToolOutput::plain(
          fmt::format(fmt::runtime(Texts::kUnreadableSet), chain_text(e)));
    }
    // The size must be taken before the next lines move the applications out of the snapshot.
    const size_t previous = current ? current->applications.size() : 0;
    std::vector<PinnedApp> pins;
    if (!replace && current) pins = std::move(current->applications);
    for (PinnedApp& app : requested) merge_application(pins, std::move(app));
    // A requested label is used only for a set of two or more, counted after the merge. A label
    // sent with a single new pin still applies if the chat already had another one; otherwise
    // pin_set_label decides.
    const std::string label =
        label_arg && !label_arg->empty() && pins.size() >= 2 ? *label_arg : pin_set_label(pins);
    save_pin_snapshot(context, pins, label, "manual", stop);

    std::string note;
    if (replace && previous >= 1) {
      // Going from three pins to one gives "(3 → 1 application)": the suffix follows the new
      // count, not the old one.
      note =
          fmt::format(fmt::runtime(Texts::kReplaced), previous, pins.size(), plural_s(pins.size()));
    }
    // The label goes in as an argument, so braces in it stay plain text. Two unnamed pins give
    // "Pinned 2 apps — 2 applications in this chat's pinned set." followed by the note, if there
    // is one, and the closing.
    return chat::ToolOutput::plain(fmt::format(
        "{}{}{}{}{}{}{}{}{}", Texts::kLeadIn, label, Texts::kCountJoiner, pins.size(),
        Texts::kCountText, plural_s(pins.size()), Texts::kNoteJoiner, note, Texts::kClosing));
  }

 private:
  chat::ToolRequirement requirement_ = chat::CredentialsRequirement{{
      {{"loanspq_api_user_id", "LOANSPQ_API_USER_ID"},
       {"loanspq_api_password", "LOANSPQ_API_PASSWORD"}},
      {{"sync1_username", "SYNC1_USERNAME"},
       {"sync1_password", "SYNC1_PASSWORD"},
       {"sync1_base_url", "SYNC1_BASE_URL"}},
  }};
};

}  // namespace

chat::ToolHandle make_pin_applications(chat::ToolVariant) {
  return std::make_shared<PinApplications>();
}

}  // namespace norva::los_tools
