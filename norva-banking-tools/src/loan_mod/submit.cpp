// `loan_mod_submit`: a preview call gathers the request's values for the chat, checks them and,
// once the request is complete, shows its summary and stages it at the preview gate; a confirm
// call, after the user has answered in the chat, files the staged request on the book, keeps it
// as a "loan-mod-request" artifact and offers a GoDocs transaction for it.
#include "norva-banking-tools/src/loan_mod/submit.hpp"

#include <atomic>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "norva-banking-tools/src/loan_mod/card.hpp"
#include "norva-banking-tools/src/loan_mod/fields.hpp"
#include "norva-banking-tools/src/loan_mod/loan_mod_tools.hpp"
#include "norva-banking-tools/src/loan_mod/merge.hpp"
#include "norva-banking-tools/src/loan_mod/rows.hpp"
#include "norva-banking-tools/src/loan_mod/summary.hpp"
#include "norva-banking-tools/src/loan_mod/tool_common.hpp"
#include "norva-banking-tools/src/loan_mod/values.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/preview_reply.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::banking_tools {

namespace {

using json::Value;

// Counts from the latest successful merge of a request, not from its first call, because
// preview_call writes a new time into the entry with each registration.
constexpr std::chrono::seconds kProgressLifetime{86400};

constexpr std::string_view kDescription =
    "Preview, then file, a commercial loan modification request. Call it without confirm to "
    "add values to the chat's request for a loan and kind: values carry over from call to call, "
    "a sent form arrives here with its form, step and fields, and a complete request is shown "
    "as a summary and waits for the user's answer. Only after the user has answered yes in the "
    "chat, call it again with confirm true and nothing else: that files exactly the previewed "
    "request on the loan book and offers a GoDocs transaction for it. Nothing is filed, and "
    "nothing is approved, by a preview.";
// The members named here are the ones call and preview_call look up by name, so a rename has to be
// made in both places. The list of kinds is a literal, while preview_call checks the kind with
// find_modification_kind, so a new kind must be added here as well.
constexpr std::string_view kSchema =
    R"({"type":"object","additionalProperties":false,"properties":{)"
    R"("loan":{"type":"integer","description":"The loan number from loan_mod_lookup."},)"
    R"("kind":{"type":"string","enum":["extension","renewal","advance","rate","collateral"],)"
    R"("description":"The kind of modification requested."},)"
    R"("step":{"type":"string","description":"The step of a sent form (terms, collateral or guarantors)."},)"
    R"("form":{"type":"string","description":"The form id of a sent form; leave it out when you give values yourself."},)"
    R"("fields":{"type":"object","additionalProperties":true,"description":"The request's values by field key, as the user gave them."},)"
    R"("confirm":{"type":"boolean","description":"True only to file the previewed request after the user said yes."}}})";
constexpr std::string_view kCancelled =
    "An earlier preview that was not filed is cancelled; only this one can be filed.";
// Starts with a space because it is appended directly to the summary or to the last note.
constexpr std::string_view kClosing =
    " Show the user this summary and ask whether to file it. Call loan_mod_submit with confirm "
    "true only after the user has answered yes in the chat; to change something, call "
    "loan_mod_submit again with the changed fields.";
// The reply when the generation staged with the preview is no longer the one in the progress
// table.
constexpr std::string_view kStaleConfirmation =
    "This confirmation is for an earlier version of the request, which has changed since. "
    "Preview the latest version and confirm that one after the user answers. Nothing was filed.";

// The request a chat is still putting together. It is bound to one loan and one kind; a preview
// for another loan or kind starts a new one under a new progress id.
struct Progress {
  uint64_t loan = 0;
  std::string kind;
  // Stays the same over the calls that build up one request, so previewing unchanged values again
  // gives the same filing key.
  std::string progress_id;
  FieldValues values;
  // Identifies the merge that produced these values; confirm_call compares it with the generation
  // staged at the gate.
  uint64_t generation = 0;
  std::chrono::system_clock::time_point changed;
};

// Shared by the calls of all chats, with at most one entry per session id. Both the map and the
// generation counter may be touched only with the mutex held, which the annotations let the
// compiler check.
class ProgressTable {
 public:
  Mutex mutex;
  std::map<std::string, Progress, std::less<>> by_chat GUARDED_BY(mutex);
  // Counts across all chats, so two merges in the life of the table do not get the same number.
  uint64_t next_generation GUARDED_BY(mutex) = 0;
};

// The function-local static is built on the first call, once even when several threads arrive
// together.
ProgressTable& progress_table() {
  static NoDestructor<ProgressTable> table;
  return *table;
}

std::atomic<uint64_t>& progress_counter() {
  static std::atomic<uint64_t> counter{0};
  return counter;
}

// Falls back to the kind's own text when it is not a known kind, so the caller always has
// something to print.
std::string kind_label(std::string_view kind) {
  const ModificationKind* known = find_modification_kind(kind);
  return known ? std::string(known->title) : std::string(kind);
}

// Confirm_call turns the staged object back into field values with field_values_of, so the two
// must agree on one string member per field key.
Value values_object(const FieldValues& values) {
  Value out = Value::object();
  for (const auto& [key, value] : values) out[key] = Value(value);
  return out;
}

// A missing member and one that does not read as an unsigned number both give 0.
uint64_t whole_member(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  return member ? member->as_u64().value_or(0) : 0;
}

// Writes the low byte first by shifting, so the bytes, and with them the filing key, do not depend
// on the machine's byte order: 258 becomes 02 01 followed by six zero bytes.
void append_le64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The closing 0xFF cannot occur in valid UTF-8, so it marks where one text ends and the next
// begins.
void append_text(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0xFF);
}

// The tool object has no fields of its own: what must survive between a preview and its
// confirmation lives in the progress table and at the preview gate.
class LoanModSubmit final : public chat::Tool {
 public:
  // Registering here means the forms are known before any call can be made on the tool.
  LoanModSubmit() { register_loan_mod_forms(); }
  const chat::ToolRequirement& requirements() const override { return loan_mod_requirement(); }
  std::vector<std::string> sensitive_inputs() const override { return {}; }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"loan_mod_submit", std::string(kDescription), json::parse(kSchema)};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const Value* confirm = arguments.find("confirm");
    // A missing confirm, or one that does not read as true, leads to a preview. The arguments are
    // not handed to confirm_call, so values sent along with a confirmation have no effect on what
    // is filed.
    if (confirm != nullptr && confirm->as_bool() == std::optional<bool>(true)) {
      return confirm_call(context, stop);
    }
    return preview_call(arguments, context, stop);
  }

 private:
  static chat::ToolOutput preview_call(const Value& arguments, const chat::ChatContext& context,
                                       std::stop_token stop) {
    // Refused before anything is touched, so a direct run leaves a pending preview and the request
    // in progress as they were.
    if (context.direct_run) {
      return chat::ToolOutput::plain(
          gate_refusal_text({chat::PreviewRefusal::Kind::DirectRun, {}}));
    }
    // Done before the arguments are checked: even a call that ends in an error below withdraws the
    // earlier preview, so a later yes cannot file values the user was just changing.
    const bool dropped = chat::drop_pending_preview(context, kLoanModScope);
    const std::optional<uint64_t> number = read_loan_number(arguments);
    if (!number) return chat::ToolOutput::plain(std::string(kLoanNumberError));
    LoanBook& book = loan_book();
    std::variant<Loan, std::string> found = find_book_loan(book, *number, stop);
    if (std::string* text = std::get_if<std::string>(&found)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    const Loan& loan = std::get<Loan>(found);
    const std::string kind = trimmed_string_member(arguments, "kind");
    if (find_modification_kind(kind) == nullptr) {
      return chat::ToolOutput::plain(
          fmt::format("Error: kind must be one of: {}.", kind_list_text()));
    }
    std::variant<FieldValues, std::string> read =
        read_modification_values(arguments.find("fields"), "fields");
    if (std::string* message = std::get_if<std::string>(&read)) {
      return chat::ToolOutput::plain(fmt::format("Error: {}", *message));
    }
    const FieldValues& given = std::get<FieldValues>(read);

    std::vector<std::string> notes;
    if (dropped) notes.emplace_back(kCancelled);
    platform::Env& env = context.host->host_env();
    const auto now = env.now();
    const std::chrono::year_month_day today = local_today(env);

    // Declared outside the locked block because staging and drawing use them after the mutex is
    // released.
    MergedRequest merged;
    std::string progress_id;
    uint64_t generation = 0;
    {
      // The look-up, the merge and the registration share one lock. If it were released in
      // between, two calls in the same chat could start from the same carried values and the later
      // one would overwrite the other's fields.
      ProgressTable& table = progress_table();
      const MutexLock lock(table.mutex);
      // Old entries of all chats are removed here, on the next preview from any chat, as no timer
      // does it. An entry exactly 86400 seconds old is kept; a second more and it goes.
      std::erase_if(table.by_chat, [&](const auto& entry) {
        return now - entry.second.changed > kProgressLifetime;
      });
      FieldValues carried;
      const auto existing = table.by_chat.find(context.session_id());
      // Values are carried over only for the same loan and kind; fields of one kind of request
      // must not leak into another.
      if (existing != table.by_chat.end() && existing->second.loan == loan.number &&
          existing->second.kind == kind) {
        carried = existing->second.values;
        progress_id = existing->second.progress_id;
      } else {
        // A chat has a single entry, so the other request is replaced further down, once this
        // merge succeeds; the note tells the user which one was given up.
        if (existing != table.by_chat.end()) {
          notes.push_back(fmt::format("The in-progress {} on loan {} was set aside.",
                                      kind_label(existing->second.kind), existing->second.loan));
        }
        progress_id = new_progress_id(env);
      }
      // A sent form speaks for its whole step: a field of that step missing from the sent values
      // was left blank, so its carried value is erased. For example, a carried fee that the user
      // clears in the form disappears. Without a form token the call may hold just the changed
      // fields, and those not named keep their carried values. A step that cannot be resolved
      // erases nothing.
      const std::optional<std::string_view> step_text = string_member(arguments, "step");
      if (step_text && !json::trim_unicode(*step_text).empty() &&
          is_form_token(arguments.find("form"))) {
        const std::variant<std::string_view, std::string> step =
            check_kind_and_step(kind, *step_text);
        if (const std::string_view* resolved = std::get_if<std::string_view>(&step)) {
          const std::variant<FieldList, std::string> fields =
              modification_fields(loan, kind, *resolved);
          if (const FieldList* list = std::get_if<FieldList>(&fields)) {
            for (const LoanModField& field : *list) {
              if (!given.contains(field.key)) carried.erase(field.key);
            }
          }
        }
      }
      // On an error the call returns before the registration, and since carried is a copy, the
      // stored request keeps its earlier values, generation and time.
      std::variant<MergedRequest, std::string> outcome =
          merge_request_values(book, loan, kind, carried, given, today);
      if (std::string* message = std::get_if<std::string>(&outcome)) {
        return chat::ToolOutput::plain(fmt::format("Error: {}", *message));
      }
      merged = std::move(std::get<MergedRequest>(outcome));
      // Taken on each successful merge, complete or not, so any change to the request makes a
      // confirmation of an earlier preview stale.
      generation = table.next_generation++;
      table.by_chat.insert_or_assign(
          context.session_id(),
          Progress{loan.number, kind, progress_id, merged.values, generation, now});
    }
    if (!merged.left_out.empty()) {
      notes.push_back(
          fmt::format("Left out because it does not apply: {}.", fmt::join(merged.left_out, ", ")));
    }
    // An incomplete request is not staged, so there is nothing to confirm yet. Its values are
    // already in the table, and the next call for this loan and kind continues from them.
    if (!merged.ready()) {
      return check_modification_ready(context, arguments, loan, kind, merged, given, notes);
    }

    // The staged object has to hold everything the confirmation needs, because confirm_call takes
    // no arguments and reads these same member names back.
    Value staged = Value::object();
    staged["loan"] = Value(loan.number);
    staged["kind"] = Value(kind);
    staged["fields"] = values_object(merged.values);
    staged["key"] = Value(filing_key(progress_id, loan.number, kind, merged.values));
    staged["generation"] = Value(generation);
    std::variant<bool, chat::PreviewRefusal> stashed;
    try {
      stashed = chat::stash_preview_call(context, kLoanModScope, "file", std::move(staged), stop);
    } catch (const chat::HostError& e) {
      return chat::ToolOutput::plain(fmt::format(
          "Error: the preview could not be saved, so nothing can be filed: {}", e.what()));
    }
    if (const chat::PreviewRefusal* refusal = std::get_if<chat::PreviewRefusal>(&stashed)) {
      return chat::ToolOutput::plain(gate_refusal_text(*refusal));
    }

    // The request has no id before it is filed and no GoDocs transaction is on offer, hence the
    // empty id and mention.
    std::variant<chat::ChatWidget, std::string> card = modification_request_card(
        book_facts(book), loan, kind, merged.values, std::nullopt, std::monostate());
    const std::optional<std::string> summary = modification_summary_text(loan, kind, merged.values);
    chat::ChatWidget* widget = std::get_if<chat::ChatWidget>(&card);
    if (widget == nullptr || !summary) {
      return chat::ToolOutput::plain("Error: the summary could not be drawn.");
    }
    std::string text = fmt::format("PREVIEW. Nothing was filed.\n{}", *summary);
    if (!notes.empty()) {
      text += '\n';
      // The notes share one line, separated by single spaces.
      for (size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? "" : " ") + notes[i];
    }
    text += kClosing;
    return chat::ToolOutput::rich(
        fmt::format("PREVIEW of a {} for {} (loan {}). Nothing was filed.", kind_label(kind),
                    loan.borrower, loan.number),
        {inference::TextBlock{std::move(text)}}, std::move(*widget));
  }

  // Files from the staged object alone. The order matters: the gate, then the generation check,
  // then the book, and only after the book has accepted the request are the progress entry, the
  // artifact and the GoDocs offer dealt with.
  static chat::ToolOutput confirm_call(const chat::ChatContext& context, std::stop_token stop) {
    std::variant<Value, chat::PreviewRefusal> confirmed =
        chat::confirm_preview(context, kLoanModScope, "file", stop);
    if (const chat::PreviewRefusal* refusal = std::get_if<chat::PreviewRefusal>(&confirmed)) {
      return chat::ToolOutput::plain(gate_refusal_text(*refusal));
    }
    const Value& staged = std::get<Value>(confirmed);
    const uint64_t number = whole_member(staged, "loan");
    const std::string kind(string_member(staged, "kind").value_or(""));
    const std::string key(string_member(staged, "key").value_or(""));
    const uint64_t generation = whole_member(staged, "generation");
    const Value* fields = staged.find("fields");
    const FieldValues values = fields ? field_values_of(*fields) : FieldValues();
    {
      ProgressTable& table = progress_table();
      const MutexLock lock(table.mutex);
      const auto entry = table.by_chat.find(context.session_id());
      // If the preview was staged with generation 4 and a later call registered 5, this
      // confirmation is refused. A chat without an entry passes, because the staged object is
      // complete without the table.
      if (entry != table.by_chat.end() && entry->second.generation != generation) {
        return chat::ToolOutput::plain(std::string(kStaleConfirmation));
      }
    }
    LoanBook& book = loan_book();
    // Reads the loan again, so the filing, the record and the summary use the book's data at
    // confirmation rather than at preview.
    std::variant<Loan, std::string> found = find_book_loan(book, number, stop);
    if (std::string* text = std::get_if<std::string>(&found)) {
      return chat::ToolOutput::plain(fmt::format("{} Nothing was filed.", *text));
    }
    const Loan& loan = std::get<Loan>(found);
    BookAnswer<std::string> filed = book.file_request({key, loan, kind, values}, stop);
    // The progress entry is still in place here, so previewing the same values again keeps the
    // progress id and yields the same key for another attempt.
    if (const BookError* error = std::get_if<BookError>(&filed)) {
      return chat::ToolOutput::plain(fmt::format(
          "The request was not filed. The loan book refused it or could not be reached: {}",
          error->message));
    }
    // The request is on the book from here on. The failures handled below therefore change the
    // reply and do not report the filing as failed.
    const std::string& id = std::get<std::string>(filed);
    {
      ProgressTable& table = progress_table();
      const MutexLock lock(table.mutex);
      const auto entry = table.by_chat.find(context.session_id());
      // A preview made while the book was working may have replaced the entry; the generation
      // check keeps that newer request from being erased. Once the entry is gone, an identical
      // request gets a new progress id and so a new key.
      if (entry != table.by_chat.end() && entry->second.generation == generation) {
        table.by_chat.erase(entry);
      }
    }

    RequestRecord record;
    record.id = id;
    record.bank = book.bank_name();
    record.sample = book.is_sample();
    record.kind = kind;
    record.loan = loan;
    record.fields = values_object(values);
    std::string save_note;
    try {
      // A failure to build the text or to save the artifact is caught alike and becomes a sentence
      // in the reply.
      const std::string text = stored_request_text(record);
      context.save_artifact(
          chat::NewArtifact{
              std::string(kRequestArtifact),
              "application/json",
              chat::Bytes(text.begin(), text.end()),
              {{"requestId", id}, {"loan", std::to_string(loan.number)}, {"kind", kind}}},
          stop);
    } catch (const std::exception&) {
      save_note =
          " It could not be saved to this chat's notebook, so its card will not be listed there.";
    }

    // The offer is mentioned only if the gate answered true; a refusal, a false or a host error
    // leaves the request filed without an offer.
    bool offered = false;
    try {
      const std::variant<bool, chat::PreviewRefusal> stashed =
          chat::stash_preview(context, kLoanModScope, "godocs", request_record_json(record),
                              chat::StashMode::KeepPending, stop);
      offered = std::holds_alternative<bool>(stashed) && std::get<bool>(stashed);
    } catch (const chat::HostError&) {
      offered = false;
    }

    const std::string filed_note =
        book.is_sample()
            ? std::string(
                  "Filed as a sample: nothing was sent to a core or a loan origination "
                  "system, and no credit decision was made.")
            : fmt::format("Filed with {}. It is not an approval.", book.bank_name());
    // A summary that cannot be built becomes empty text, so the user still gets the request id.
    std::string summary = modification_summary_text(loan, kind, values).value_or("");
    if (offered) {
      summary +=
          fmt::format("\nGoDocs transaction offered with: {}. Nothing was created yet. {}",
                      joined_titles(godocs_document_set(kind, values, loan)), godocs_offer_note());
    }
    GoDocsMention mention;
    if (offered) mention = GoDocsOffered{};
    std::variant<chat::ChatWidget, std::string> card =
        modification_request_card(book_facts(book), loan, kind, values, id, mention);
    std::string text =
        fmt::format("FILED request {}. {}{}\n{}", id, filed_note, save_note, summary);
    chat::ChatWidget* widget = std::get_if<chat::ChatWidget>(&card);
    // Without a card the text alone still reports the filing.
    if (widget == nullptr) return chat::ToolOutput::plain(std::move(text));
    return chat::ToolOutput::rich(fmt::format("FILED request {} for {} (loan {}). {}", id,
                                              loan.borrower, loan.number, filed_note),
                                  {inference::TextBlock{std::move(text)}}, std::move(*widget));
  }
};

}  // namespace

std::string new_progress_id(platform::Env& env) {
  const auto since = env.now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which is written as 0 instead of wrapping to a
  // huge number.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Separates ids made within the same clock reading. The counter wraps: 300 modulo 256 is 44,
  // written as 2c.
  const uint64_t count = progress_counter().fetch_add(1) % 256;
  return fmt::format("{:x}{:02x}", nanos < 0 ? 0 : static_cast<uint64_t>(nanos), count);
}

std::string filing_key(std::string_view progress_id, uint64_t loan, std::string_view kind,
                       const FieldValues& values) {
  std::vector<uint8_t> bytes;
  append_le64(bytes, loan);
  append_text(bytes, kind);
  // The number of fields and the end mark after each text keep different requests from giving the
  // same bytes: key "ab" with value "c" and key "a" with value "bc" differ in where the mark
  // falls.
  append_le64(bytes, values.size());
  for (const auto& [key, value] : values) {
    append_text(bytes, key);
    append_text(bytes, value);
  }
  const std::array<uint8_t, 16> zero{};
  return fmt::format("{}{:016x}", progress_id, crypto::siphash13(zero, bytes));
}

// Leaves the generation counter running, so requests registered afterwards do not reuse a number
// from before the clearing.
void forget_requests_in_progress() {
  ProgressTable& table = progress_table();
  const MutexLock lock(table.mutex);
  table.by_chat.clear();
}

chat::ToolHandle make_loan_mod_submit(chat::ToolVariant) {
  return std::make_shared<LoanModSubmit>();
}

}  // namespace norva::banking_tools
