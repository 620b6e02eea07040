// `loan_mod_godocs`: offers a GoDocs document transaction for a request filed in this chat and,
// after the user has answered the offer, creates it and keeps the request again with its
// transaction. The only GoDocs service carried is the sample, which sends nothing.
#include <fmt/format.h>

#include "norva-banking-tools/src/holdings.hpp"
#include "norva-banking-tools/src/loan_mod/card.hpp"
#include "norva-banking-tools/src/loan_mod/loan_mod_tools.hpp"
#include "norva-banking-tools/src/loan_mod/rows.hpp"
#include "norva-banking-tools/src/loan_mod/tool_common.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/ascii_case.hpp"

namespace norva::banking_tools {

namespace {

using json::Value;

constexpr std::string_view kDescription =
    "Offer, then create, a GoDocs document transaction for a modification request filed in this "
    "chat: the documents its change needs (change in terms, note, mortgage, guaranty...). Call "
    "it with the request id, or without one for the request filed last, to make the offer; only "
    "after the user has answered yes in the chat, call it with confirm true and nothing else to "
    "create the transaction. It never files or changes the request itself.";
constexpr std::string_view kSchema =
    R"({"type":"object","additionalProperties":false,"properties":{)"
    R"("request":{"type":"string","description":"The filed request id (MOD-...); leave it out for the latest."},)"
    R"("confirm":{"type":"boolean","description":"True only to create the offered transaction after a yes."}}})";
// Given at two points of `offer`: when another action is already pending at the start, and when
// the stash is turned down at the end.
constexpr std::string_view kBusy =
    "A modification request in this chat is still waiting for the user's answer to its "
    "preview. File it, or let it go, before offering a GoDocs transaction.";
// Starts with a space because it is appended directly after a finished sentence.
constexpr std::string_view kSampleSuffix =
    " This is a sample: nothing was sent to GoDocs, and no documents were generated.";

// The chat's filed requests, one per id (the latest record of each, in first-seen order).
std::vector<RequestRecord> filed_requests(const chat::ChatContext& context, std::stop_token stop) {
  std::vector<chat::ArtifactEntry> artifacts;
  try {
    artifacts = context.find_artifacts(stop);
  } catch (const chat::HostError&) {
    // A failed listing yields no records, so `offer` then answers as it does for a chat with
    // nothing filed.
    return {};
  }
  std::vector<RequestRecord> records;
  for (const chat::ArtifactEntry& artifact : artifacts) {
    if (artifact.artifact_type != kRequestArtifact) continue;
    std::optional<std::string> text;
    try {
      text = context.read_artifact_text(artifact.id, stop);
    } catch (const chat::HostError&) {
      // One unreadable artifact is passed over so that the remaining requests can still be found.
      // Missing text and text that does not parse are treated the same way below.
      continue;
    }
    if (!text) continue;
    std::optional<RequestRecord> record = parse_request_record(*text);
    if (!record) continue;
    // A later record of the same id overwrites the earlier one in place. With A, B and then A
    // again carrying a transaction, the result is the new A followed by B, so `back()` is still B,
    // the request first seen last. "Later" means later in the order `find_artifacts` returns.
    const auto same = std::find_if(records.begin(), records.end(),
                                   [&](const RequestRecord& r) { return r.id == record->id; });
    if (same != records.end()) {
      *same = std::move(*record);
    } else {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

// Works in two calls that share state only through the preview gate and the chat's artifacts.
// `offer` picks a filed request, rereads it from the book and stashes it as a "godocs" preview;
// `create` takes that preview back, makes the transaction and saves the request again with it. The
// saved record is what lets a later `offer` see that the request already has a transaction.
class LoanModGoDocs final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return loan_mod_requirement(); }
  std::vector<std::string> sensitive_inputs() const override { return {}; }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"loan_mod_godocs", std::string(kDescription), json::parse(kSchema)};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const Value* confirm = arguments.find("confirm");
    // Only a value that reads as true creates. A missing or false `confirm` makes an offer
    // instead. When creating, the other arguments are not looked at, because the request comes
    // from the stashed preview.
    if (confirm != nullptr && confirm->as_bool() == std::optional<bool>(true)) {
      return create(context, stop);
    }
    return offer(arguments, context, stop);
  }

 private:
  static chat::ToolOutput offer(const Value& arguments, const chat::ChatContext& context,
                                std::stop_token stop) {
    const std::string wanted = trimmed_string_member(arguments, "request");
    const std::optional<std::string> pending =
        chat::preview_gate().pending_action(kLoanModScope, context.session_id());
    // The scope is shared with the other loan modification previews, so an unanswered one of those
    // blocks the offer. A pending "godocs" offer does not, since the stash below is made with
    // `ReplaceSameAction`.
    if (pending && *pending != "godocs") return chat::ToolOutput::plain(std::string(kBusy));

    const std::vector<RequestRecord> records = filed_requests(context, stop);
    // Points into `records`, which must not change or go away while the pointer is in use.
    const RequestRecord* selected = nullptr;
    if (!wanted.empty()) {
      for (const RequestRecord& record : records) {
        // ASCII case is ignored, so "mod-12" finds "MOD-12". The answers below then use the id as
        // recorded, not as typed.
        if (platform::ascii_iequal(record.id, wanted)) {
          selected = &record;
          break;
        }
      }
    } else if (!records.empty()) {
      selected = &records.back();
    }
    if (selected == nullptr) {
      return chat::ToolOutput::plain(
          wanted.empty()
              ? std::string("No modification has been filed in this chat yet. File one first.")
              : fmt::format("No filed request {} in this chat. File the modification first.",
                            wanted));
    }
    // Keeps a request to one recorded transaction. The check relies on `filed_requests` returning
    // the latest record of each id, as `create` saves the transaction in a new artifact and does
    // not alter the old one.
    if (selected->godocs) {
      return chat::ToolOutput::plain(
          fmt::format("Request {} already has GoDocs transaction {}. Nothing new was created.",
                      selected->id, selected->godocs->id));
    }
    const LoanBook& book = loan_book();
    // The chat's record only serves to choose the id. The content of the offer comes from the
    // book's copy, so the card, the documents and the stash all describe what the book holds now.
    BookAnswer<std::optional<FiledRequest>> held = book.filed_request(selected->id, stop);
    if (const BookError* error = std::get_if<BookError>(&held)) {
      return chat::ToolOutput::plain(
          fmt::format("Error: the request could not be read: {}", error->message));
    }
    const std::optional<FiledRequest>& filed = std::get<std::optional<FiledRequest>>(held);
    // A successful read can still hold no request, which is a different answer from the read error
    // above.
    if (!filed) {
      return chat::ToolOutput::plain(fmt::format(
          "Request {} is not on the {} book now, so no GoDocs transaction can be made for it.{}",
          selected->id, book.bank_name(),
          book.is_sample()
              ? " On the sample book, only requests filed since the app last started can be."
              : ""));
    }
    // Everything `create` needs is put in this record, because it works from the stash without
    // going back to the book. `godocs` stays unset until a transaction exists.
    RequestRecord offered;
    offered.id = filed->id;
    offered.bank = book.bank_name();
    offered.sample = book.is_sample();
    offered.kind = filed->kind;
    offered.loan = filed->loan;
    for (const auto& [key, value] : filed->values) offered.fields[key] = Value(value);

    // Built before stashing, so a card that cannot be made ends the call without leaving a pending
    // offer that the user never saw.
    std::variant<chat::ChatWidget, std::string> card = modification_request_card(
        book_facts(book), filed->loan, filed->kind, filed->values, filed->id, GoDocsOffered{});
    if (std::string* message = std::get_if<std::string>(&card)) {
      return chat::ToolOutput::plain(fmt::format("Error: {}", *message));
    }
    std::variant<bool, chat::PreviewRefusal> stashed;
    try {
      stashed = chat::stash_preview(context, kLoanModScope, "godocs", request_record_json(offered),
                                    chat::StashMode::ReplaceSameAction, stop);
    } catch (const chat::HostError& e) {
      // A host failure is turned into a refusal of its own kind, so that it gets its wording from
      // `godocs_refusal` like the refusals the gate returns.
      return chat::ToolOutput::plain(
          godocs_refusal({chat::PreviewRefusal::Kind::ConversationUnreadable, e.what()}));
    }
    if (const chat::PreviewRefusal* refusal = std::get_if<chat::PreviewRefusal>(&stashed)) {
      return chat::ToolOutput::plain(godocs_refusal(*refusal));
    }
    // The pending check at the top may be out of date by now, so the stash has its own say: false
    // gets the same busy answer, and no card is shown.
    if (!std::get<bool>(stashed)) return chat::ToolOutput::plain(std::string(kBusy));

    // `create` calls `godocs_document_set` again on the stashed kind, values and loan, so the
    // titles named here and the documents of the transaction come from the same rule.
    const std::string titles =
        joined_titles(godocs_document_set(filed->kind, filed->values, filed->loan));
    return chat::ToolOutput::rich(
        fmt::format("GoDocs transaction offered for request {}. Nothing was created.", filed->id),
        {inference::TextBlock{fmt::format(
            "A GoDocs transaction for request {} would hold these documents: {}. Nothing was "
            "created yet. {}",
            filed->id, titles, godocs_offer_note())}},
        std::move(std::get<chat::ChatWidget>(card)));
  }

  static chat::ToolOutput create(const chat::ChatContext& context, std::stop_token stop) {
    // Hands back the record that `offer` stashed, or a refusal. Nothing has been created at this
    // point, so returning early leaves no transaction behind.
    std::variant<Value, chat::PreviewRefusal> confirmed =
        chat::confirm_preview(context, kLoanModScope, "godocs", stop);
    if (const chat::PreviewRefusal* refusal = std::get_if<chat::PreviewRefusal>(&confirmed)) {
      return chat::ToolOutput::plain(godocs_refusal(*refusal));
    }
    std::optional<RequestRecord> record;
    try {
      record = json::read_from_value<RequestRecord>(std::get<Value>(confirmed));
    } catch (const json::Error&) {
      // A record that cannot be decoded ends up as an empty optional and gets the one error answer
      // below, before the service is called.
      record.reset();
    }
    if (!record) return chat::ToolOutput::plain("Error: the offered request could not be read.");
    const FieldValues values = record_field_values(*record);
    const std::vector<std::string> documents =
        godocs_document_set(record->kind, values, record->loan);
    GoDocsBackend& service = sample_godocs();
    const std::string transaction = service.create_transaction(*record);
    // Has to be set before the record is written out below, since the saved copy is where `offer`
    // looks for an existing transaction. The card also reads it.
    record->godocs = Transaction{transaction, documents};

    try {
      const std::string text = stored_request_text(*record);
      // Saved under the same artifact type and request id as the filed request, so
      // `filed_requests` lets this record replace the earlier one.
      context.save_artifact(chat::NewArtifact{std::string(kRequestArtifact),
                                              "application/json",
                                              chat::Bytes(text.begin(), text.end()),
                                              {{"requestId", record->id},
                                               {"loan", std::to_string(record->loan.number)},
                                               {"kind", record->kind}}},
                            stop);
    } catch (const std::exception&) {
      // The transaction stands; the chat keeps the earlier record of the request.
    }
    const std::string suffix = service.is_sample() ? std::string(kSampleSuffix) : std::string();
    std::string long_text = fmt::format("CREATED GoDocs transaction {} for request {} with: {}.{}",
                                        transaction, record->id, joined_titles(documents), suffix);
    // Bank name and sample flag come from the record, as they stood when the offer was made.
    // Passing the transaction in place of `GoDocsOffered` is what makes this the card of a created
    // transaction.
    std::variant<chat::ChatWidget, std::string> card =
        modification_request_card({record->bank, record->sample}, record->loan, record->kind,
                                  values, record->id, *record->godocs);
    chat::ChatWidget* widget = std::get_if<chat::ChatWidget>(&card);
    // The transaction already exists, so a card that cannot be built is not reported as an error;
    // the full text goes out without it.
    if (widget == nullptr) return chat::ToolOutput::plain(std::move(long_text));
    return chat::ToolOutput::rich(fmt::format("CREATED GoDocs transaction {} for request {}.{}",
                                              transaction, record->id, suffix),
                                  {inference::TextBlock{std::move(long_text)}}, std::move(*widget));
  }
};

}  // namespace

// The variant is ignored, so every variant gets the same tool.
chat::ToolHandle make_loan_mod_godocs(chat::ToolVariant) {
  return std::make_shared<LoanModGoDocs>();
}

std::optional<chat::ChatWidget> loan_mod_request_card(std::string_view content) {
  return request_record_card(content);
}

}  // namespace norva::banking_tools
