/*
 * Starts a member's identity check and answers chat questions about it. Each tool call first asks
 * whether checks are set up, then has poll_id_check refresh the notebook's check, and only then
 * decides what to answer. Starting one runs in a fixed order: get a reference and link, enter the
 * session in the table shared with the polling code, save the record in the notebook, then show
 * it. The table holds the session token and monotonic start time, while the notebook record holds
 * the link, status and wall-clock start time.
 */
#include "norva-loan-application/src/id_check/tools.hpp"

#include "norva-connectors/src/connector_host.hpp"
#include "norva-inference/src/url_text.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/id_check/client.hpp"
#include "norva-loan-application/src/id_check/refresh.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::loan_application {

namespace {

// Both tools publish this schema, and their call methods ignore the input value they are given.
constexpr std::string_view kNoInputSchema = R"json({
  "type": "object",
  "properties": {},
  "additionalProperties": false
})json";

// The promise about an open or passed check is kept by the status test in CreateIdCheckTool::call;
// change the two together.
constexpr std::string_view kCreateDescription =
    "Start the member's ID check: the member photographs an ID document and takes a selfie on "
    "the ID service's page shown in the chat. While a check is open or has passed, this shows "
    "that check instead of starting another.";
constexpr std::string_view kGetDescription =
    "Read where the member's ID check stands: not started, open, passed, did not pass, or "
    "expired.";

// The answer that shows a check: its sentence, its status object and its widget.
chat::ToolOutput check_answer(const IdCheck& check) {
  std::vector<inference::InferenceContentBlock> blocks = {
      inference::TextBlock{json::to_string(id_check_status_json(check))}};
  std::string summary(describe_id_check(check.status));
  // When no widget comes back, the answer still carries the sentence and the status block, so the
  // check is reported either way.
  if (std::optional<chat::ChatWidget> widget = id_check_widget(check)) {
    return chat::ToolOutput::rich(std::move(summary), std::move(blocks), std::move(widget));
  }
  return chat::ToolOutput::with_blocks(std::move(summary), std::move(blocks));
}

// A text member of an answer, or none.
std::optional<std::string> text_member(const json::Value& answer, std::string_view key) {
  // A missing member and one that is not a string both give none, so callers need a single test.
  // An empty string is returned as text, which is why callers that need more than presence check
  // the content themselves.
  const json::Value* member = answer.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return *member->as_string();
}

// Starts a check with the service: its reference, session token and link.
struct Started {
  // The reference becomes both the table key and the reference of the notebook record. The link is
  // an https address for a service check and a local path for a development one.
  std::string reference;
  std::optional<std::string> token;
  std::string link;
};

// Makes two dependent requests: the first opens the session, the second uses its token to get the
// member's link. Every refusal here throws before the table or notebook is touched, so a failed
// start leaves any earlier check as it was.
Started start_with_service(const chat::ChatContext& context, const IncodeSettings& settings,
                           std::stop_token stop) {
  json::Value body = json::Value::object();
  body["configurationId"] = json::Value(settings.flow_id);
  body["countryCode"] = json::Value("ALL");
  // No token is passed because the session does not exist until this request is answered.
  const json::Value started =
      incode_send(context, settings, "POST", "/omni/start", body, std::nullopt, stop);
  // The reference is tested for presence before its form, since reading an empty optional is
  // undefined. Only a text of the permitted form goes on to be a table key.
  std::optional<std::string> reference = text_member(started, "interviewId");
  if (!reference || !is_id_check_reference(*reference)) {
    throw LendingError("Incode returned no interview");
  }
  std::optional<std::string> token = text_member(started, "token");
  if (!token) throw LendingError("Incode returned no session token");
  // The client id goes in as a query value, so no character of it can change the request.
  const json::Value onboarding = incode_send(
      context, settings, "GET",
      "/0/omni/onboarding-url?clientId=" + inference::encode_query_value(settings.client_id),
      std::nullopt, token, stop);
  // The tests run from cheap to costly: the host rule is fetched only for a text that already
  // begins with https.
  std::optional<std::string> link = text_member(onboarding, "url");
  // The member is sent to the link: it must lie on the service's own domains.
  if (!link || link->size() <= 7 || !link->starts_with("https://") ||
      !id_check_host_rule(context, stop).accepts(*link)) {
    throw LendingError("Incode returned no onboarding link");
  }
  return {std::move(*reference), std::move(token), std::move(*link)};
}

// Holds the one requirement both tools share, so they cannot drift apart. It is returned by
// reference and lives as long as the tool.
class IdCheckTool : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

 private:
  chat::ToolRequirement requirement_ = chat::AgentsRequirement{{"lending-guide", "member-guide"},
                                                               {{{"incode_api_key", {}},
                                                                 {"incode_api_url", {}},
                                                                 {"incode_client_id", {}},
                                                                 {"incode_flow_id", {}}},
                                                                {{"incode_api_key", {}}}}};
};

class CreateIdCheckTool final : public IdCheckTool {
 public:
  chat::ToolDefinition definition() const override {
    return {"create_id_check", std::string(kCreateDescription), json::parse(kNoInputSchema)};
  }
  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // An institution without ID checks gets an ordinary answer rather than an error, so the
    // conversation can go on.
    if (!id_check_configured(context, stop)) {
      return chat::ToolOutput::plain(
          "ID checks are not set up for this credit union; carry on without one.");
    }
    const std::optional<IdCheckBackend> backend = read_incode_settings(context, stop);
    if (!backend) throw LendingError("ID checks are not set up here");
    // Refreshing comes before the decision, so a check that has just settled is judged by its new
    // status. Any status other than Pending or Passed falls through and a new check is started.
    if (const std::optional<IdCheck> current = poll_id_check(context, stop)) {
      if (current->status == IdCheckStatus::Pending || current->status == IdCheckStatus::Passed) {
        return check_answer(*current);
      }
    }
    platform::Env& env = context.service<connectors::ConnectorHost>().host_env();
    Started started;
    if (backend->kind == IdCheckBackend::Kind::Incode) {
      started = start_with_service(context, backend->settings, stop);
    } else {
      // A UUID in its usual 36-character form loses four hyphens and leaves 32 characters, within
      // the 64 a reference may have. The same id ends the local link, and there is no session
      // token.
      std::string id = env.new_uuid();
      std::erase(id, '-');
      started = {id, std::nullopt, "/dev/id-check/" + id};
    }
    {
      // The block ends the lock before save_id_check touches the notebook. A poisoned table throws
      // here, so no record is saved for a check that could not be entered.
      IdCheckSessionsHolder holder = lock_id_check_state();
      IdCheckSessions& table = usable_id_check_state(holder);
      // Ages are measured on the monotonic clock, so a change of the wall clock neither expires
      // nor prolongs an entry.
      const Instant now = env.monotonic_now();
      // The comparison is strict: an entry aged exactly 3,600 s stays, one aged 3,601 s goes.
      std::erase_if(table, [&](const auto& entry) {
        return now - entry.second.made_at > kIdCheckEntryLifetime;
      });
      // The whole entry is replaced if the reference is already there, so no old outcome or poll
      // time survives. The reference is copied, as the record below still needs it.
      table.insert_or_assign(started.reference, IdCheckSession{.token = started.token,
                                                               .cached_outcome = std::nullopt,
                                                               .made_at = now,
                                                               .last_poll_at = std::nullopt,
                                                               .first_failure_at = std::nullopt});
    }
    // The reference and link are moved out of `started`, so this must follow the table insert. The
    // start time is wall-clock text here, unlike the table's monotonic instant.
    const IdCheck check{.provider = std::string(backend->provider()),
                        .reference = std::move(started.reference),
                        .link = std::move(started.link),
                        .status = IdCheckStatus::Pending,
                        .reason = std::nullopt,
                        .started_at = platform::format_rfc3339_utc(env.now())};
    // Saved after the table entry exists, so a notebook never names a new check whose session was
    // not recorded. If saving throws, the entry stays until a later start finds it too old.
    save_id_check(context, check, stop);
    return check_answer(check);
  }
};

// Reports without ever starting a check. Its answer is plain text with no widget, unlike the one
// check_answer builds.
class GetIdCheckTool final : public IdCheckTool {
 public:
  chat::ToolDefinition definition() const override {
    return {"get_id_check", std::string(kGetDescription), json::parse(kNoInputSchema)};
  }
  chat::ToolOutput call(json::Value, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    if (!id_check_configured(context, stop)) {
      return chat::ToolOutput::plain(
          "ID checks are not set up for this credit union; none is needed.");
    }
    const std::optional<IdCheck> check = poll_id_check(context, stop);
    // With no record to serialise, the status object is written out by hand.
    if (!check) return chat::ToolOutput::plain(R"({"status":"not_started"})");
    return chat::ToolOutput::plain(std::string(describe_id_check(check->status)) + " " +
                                   json::to_string(id_check_status_json(*check)));
  }
};

}  // namespace

// The "note" member is left out, not set to null, when the check has no reason.
std::optional<chat::ChatWidget> id_check_widget(const IdCheck& check) {
  json::Value data = json::Value::object();
  data["link"] = json::Value(check.link);
  if (check.reason) data["note"] = json::Value(*check.reason);
  data["reference"] = json::Value(check.reference);
  data["status"] = json::Value(json::wire_name(check.status));
  return chat::make_widget("id-check", std::move(data));
}

// The variant is ignored: the tool is the same for each one.
chat::ToolHandle make_create_id_check(chat::ToolVariant) {
  return std::make_shared<const CreateIdCheckTool>();
}
chat::ToolHandle make_get_id_check(chat::ToolVariant) {
  return std::make_shared<const GetIdCheckTool>();
}

}  // namespace norva::loan_application
