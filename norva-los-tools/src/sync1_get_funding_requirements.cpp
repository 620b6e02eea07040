/*
 * Answers which funding requirements of an application are still open, as a summary line, a JSON
 * document and a card. The call reads the application through read_application, masks the reply,
 * and copies out the requirements not marked deleted. Everything after that works on this filtered
 * copy: the counts, the card and the JSON. Whether an entry is received is decided in one helper,
 * which the call, the card's subtitle and its rows share, so their figures agree. Sync1's own
 * verdict on completeness is carried beside the counts and is not checked against them.
 */
#include "norva-los-tools/src/sync1_get_funding_requirements.hpp"

#include <fmt/format.h>

#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_common.hpp"

namespace norva::los_tools {

namespace {

// kAnswer takes six values in order: id, count, plural ending, outstanding, received and the
// completeness sentence. kComplete starts with a space because it follows "received." directly; an
// empty text in its place leaves the line well formed.
struct Texts {
  static constexpr std::string_view kDescription =
      "List the funding requirements of one Sync1 loan application: each requirement's name, "
      "whether and when it was received, whether it is required or came from the decision, its "
      "verification status and its documents. Answers the outstanding and received counts with "
      "the list as JSON, and shows the user a card of them.";
  static constexpr std::string_view kNotFound = "No application {} was found in Sync1.";
  static constexpr std::string_view kAnswer =
      "Sync1 application {}: {} funding requirement{} \u2014 {} outstanding, {} received.{} See "
      "the requirements card.";
  static constexpr std::string_view kComplete = " Sync1 marks funding requirements complete.";
  static constexpr std::string_view kNone =
      "Sync1 application {} has no funding requirements on it. See the requirements card.";
  static constexpr std::string_view kActivity = "funding-requirements lookup";
};

// The received timestamp alone decides; the verification status and the documents play no part. A
// requirement with documents but no timestamp is therefore outstanding.
bool received(const json::Value& requirement) {
  return trimmed_text_at(requirement, "/receivedTimestampUtc").has_value();
}

// Builds one card row from what the requirement holds. The name has a placeholder, while missing
// details are dropped without a trace.
std::string requirement_row(const json::Value& requirement) {
  const std::string name = trimmed_text_at(requirement, "/name").value_or("(unnamed requirement)");
  std::vector<std::string> details;
  if (std::optional<std::string> at = trimmed_text_at(requirement, "/receivedTimestampUtc")) {
    details.push_back(fmt::format("Received {}", json::first_chars(*at, 10)));
  }
  // Comparing with an engaged optional makes a missing flag and a false one alike: neither adds a
  // detail.
  if (bool_at(requirement, "/required") == std::optional<bool>(true))
    details.emplace_back("Required");
  if (bool_at(requirement, "/includeOnDecision") == std::optional<bool>(true)) {
    details.emplace_back("From decision");
  }
  if (std::optional<std::string> status =
          trimmed_text_at(requirement, "/requirementVerificationStatus")) {
    details.push_back("Verification " + *status);
  }
  // The array check comes before as_array() is dereferenced, and an empty list adds nothing, so "0
  // documents" does not appear.
  if (const json::Value* documents = value_at(requirement, "/documents");
      documents != nullptr && documents->is_array() && !documents->as_array()->empty()) {
    const size_t count = documents->as_array()->size();
    details.push_back(fmt::format("{} document{}", count, count == 1 ? "" : "s"));
  }
  const std::string joined = join_texts(details, "   \u00b7   ");
  // Without details the whole div is left out, so a bare requirement takes up one line.
  const std::string details_part =
      details.empty()
          ? std::string()
          : fmt::format(R"(<div style="font-size:12px;color:#8e8e93;margin-top:2px;">{}</div>)",
                        chat::escape_html(joined));
  // Name and details are escaped because they hold Sync1's texts; the chip is inserted as markup
  // and gets one of two fixed words.
  return fmt::format(
      R"(<div style="border-top:1px solid #eee;padding:10px 4px;"><div style="font-size:14px;)"
      R"(font-weight:600;color:#1a1c1f;">{}{}</div>{}</div>)",
      chat::escape_html(name), status_chip(received(requirement) ? "Received" : "Outstanding"),
      details_part);
}

class Sync1GetFundingRequirements final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return sync1_credential_sets(); }

  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"sync1_get_funding_requirements", std::string(Texts::kDescription),
                                application_id_schema()};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    std::variant<ApplicationRead, std::string> read = read_application(
        context, arguments, "get_application_requirements", Texts::kActivity, stop);
    if (std::string* text = std::get_if<std::string>(&read)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    ApplicationRead& done = std::get<ApplicationRead>(read);
    const int64_t id = done.id;
    const std::string& id_text = done.id_text;
    json::Value& reply = done.reply;
    // A null reply means there is no such application. An application without requirements passes
    // this test and gets the kNone answer further down.
    if (reply.is_null()) {
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kNotFound), id));
    }
    // Masked before the requirements are copied, since the copies go into the JSON document as
    // they are.
    mask_tax_id(reply);
    mask_account_number(reply);

    // Three outcomes are kept apart: true, false, and none when Sync1 gave no verdict. The JSON
    // shows none as null, while the summary line and the card react to true alone.
    const std::optional<bool> complete = bool_at(reply, "/fundingRequirementsComplete");
    json::Value::Array requirements;
    if (const json::Value* list = value_at(reply, "/fundingRequirements");
        list != nullptr && list->is_array()) {
      for (const json::Value& item : *list->as_array()) {
        // An entry is dropped only when "deleted" is true; one without the flag stays. Five
        // entries with one deleted give a count of 4.
        if (bool_at(item, "/deleted") != std::optional<bool>(true)) requirements.push_back(item);
      }
    }
    const size_t count = requirements.size();
    size_t outstanding = 0;
    // Outstanding cannot exceed the count, so the unsigned `count - outstanding` below does not
    // wrap. With 4 requirements and 1 without a timestamp, the answer says 1 outstanding, 3
    // received.
    for (const json::Value& item : requirements) outstanding += received(item) ? 0 : 1;

    const std::string card = render_funding_card(id, requirements, complete);
    try {
      // The card is identified by "loanNum" alone. Were the counts part of that key, a requirement
      // coming in would leave the old card standing next to the new one.
      context.upsert_artifact({"funding-requirements",
                               "text/html",
                               chat::Bytes(card.begin(), card.end()),
                               {{"loanNum", id_text},
                                {"outstanding", std::to_string(outstanding)},
                                {"count", std::to_string(count)}}},
                              {"loanNum"}, stop);
    } catch (const std::exception&) {
      // The answer carries the same requirements: it stands without the card.
    }

    // With nothing left after filtering, the answer omits the completeness sentence, though the
    // JSON still carries the verdict.
    const std::string text =
        count == 0 ? fmt::format(fmt::runtime(Texts::kNone), id)
                   : fmt::format(fmt::runtime(Texts::kAnswer), id, count, count == 1 ? "" : "s",
                                 outstanding, count - outstanding,
                                 complete == std::optional<bool>(true) ? Texts::kComplete : "");
    json::Value::Object document;
    document.insert_or_assign("applicationId", json::Value(static_cast<long long>(id)));
    document.insert_or_assign("fundingRequirementsComplete",
                              complete ? json::Value(*complete) : json::Value(nullptr));
    document.insert_or_assign("outstanding",
                              json::Value(static_cast<unsigned long long>(outstanding)));
    // The list is moved here, after the card and the counts have been made from it; later code
    // must not read `requirements`.
    document.insert_or_assign("requirements", json::Value(std::move(requirements)));
    return chat::ToolOutput::with_blocks(
        text, {inference::TextBlock{json::to_string(json::Value(std::move(document)))}});
  }
};

}  // namespace

// Recounts the outstanding entries from the list it is given, so a deleted entry passed in would
// be counted and shown.
std::string render_funding_card(int64_t id, const json::Value::Array& requirements,
                                std::optional<bool> complete) {
  size_t outstanding = 0;
  for (const json::Value& item : requirements) outstanding += received(item) ? 0 : 1;
  std::string subtitle;
  // Sync1's verdict comes first: with `complete` true and 2 entries outstanding the subtitle reads
  // "Complete", while the rows still show their "Outstanding" chips. An empty list is named as
  // such only when that verdict is false or missing.
  if (complete == std::optional<bool>(true)) {
    subtitle = "Sync1 \u00b7 Complete";
  } else if (requirements.empty()) {
    subtitle = "Sync1 \u00b7 No requirements";
  } else {
    subtitle = fmt::format("Sync1 \u00b7 {} outstanding", outstanding);
  }
  std::string body = R"(<div style="padding:6px 16px 14px;">)";
  if (requirements.empty()) {
    body += R"(<div style="padding:16px 4px;color:#8e8e93;font-size:13px;">No funding )"
            R"(requirements on this application.</div>)";
  }
  for (const json::Value& item : requirements) body += requirement_row(item);
  body += "</div>";
  return chat::card_page(fmt::format("Funding requirements \u00b7 App #{}", id), subtitle, body);
}

chat::ToolHandle make_sync1_get_funding_requirements(chat::ToolVariant) {
  return std::make_shared<Sync1GetFundingRequirements>();
}

}  // namespace norva::los_tools
