// Reading one document for the extract tool: the document goes into the run's conversation, its
// text is fetched for corroboration, the model is asked for the job's facts in batches of 8
// (halving a batch whose reply overflows), the facts still missing are asked once more, and
// every value is cleaned, checked against its format and type and corroborated.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>

#include "norva-chat/src/chat_loop/turn_text.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-error/src/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/number.hpp"
#include "norva-json/src/text.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-recipe/src/errors.hpp"
#include "norva-recipe/src/tool.hpp"
#include "norva-recipe/src/tools/extract_job.hpp"
#include "norva-recipe/src/tools/extract_prompts.hpp"
#include "norva-recipe/src/values/fact_paths.hpp"
#include "norva-recipe/src/values/printed_date.hpp"
#include "norva-recipe/src/values/text_chars.hpp"
#include "norva-recipe/src/values/typed_values.hpp"

namespace norva::recipe {

namespace {

// Turns one document into result entries for the facts of its job. read_document attaches the
// document to the conversation, gets the corroboration text if wanted, fills one map from fact
// path to value in two model passes, and only then builds the entries, because a later batch or
// the retry can still change the map. The work lists point at entries by their index in
// call.results, so entries must keep their places while the lists are in use. An exception from
// the first pass leaves before any entry of the document is appended.
constexpr size_t kBatchFacts = 8;
constexpr uint64_t kExtractionTokens = 16384;
constexpr std::string_view kNoReadableContent = "document has no readable content";

// "- {path}: {gather}\n" for every fact.
std::string fact_lines(const std::vector<json::Value>& facts) {
  std::string out;
  for (const json::Value& fact : facts) {
    out += fmt::format("- {}: {}\n", fact_text(fact, "path").value_or(""),
                       fact_text(fact, "gather").value_or(""));
  }
  return out;
}

// The bytes are viewed in place and go through the lossy conversion, so an artifact need not be
// valid UTF-8 to be used.
std::string artifact_text(const chat::ArtifactContent& artifact) {
  return json::utf8_lossy(std::string_view(reinterpret_cast<const char*>(artifact.content.data()),
                                           artifact.content.size()));
}

// The MIME test is a case-sensitive substring match, so "text/markdown; charset=utf-8" passes. An
// artifact with blank content counts as no Markdown, which sends corroboration_text on to the
// plain text.
bool is_markdown(const std::optional<chat::ArtifactContent>& artifact) {
  return artifact && artifact->mime_type.find("markdown") != std::string::npos &&
         !json::is_blank(artifact_text(*artifact));
}

// The text values are corroborated against: the document's Markdown artifact, else its plain
// text (named "markdown" when a Markdown artifact exists once it was read, else "ocr-text").
struct CorroborationText {
  // Both fields are set together or left empty together; an empty text means there is nothing to
  // corroborate against.
  std::optional<std::string> text;
  std::optional<std::string> source;
};

CorroborationText corroboration_text(ExtractCall& call, std::string_view document_id) {
  const std::string& notebook = call.run.notebook_id;
  std::optional<chat::ArtifactContent> artifact =
      call.host.host_get_artifact(notebook, document_id, call.stop);
  if (is_markdown(artifact)) return {artifact_text(*artifact), "markdown"};
  std::optional<std::string> text =
      call.host.service<notebooks::DocumentHost>().host_read_document_text(notebook, document_id,
                                                                           call.stop);
  // Blank text is reported as no text at all, so textAvailable becomes false and make_entry
  // receives a null pointer instead of an empty text.
  if (!text || json::is_blank(*text)) return {};
  // The artifact is looked up again because one may exist now that did not before the read. Only
  // the source label depends on this second lookup; the text stays the one just read.
  artifact = call.host.host_get_artifact(notebook, document_id, call.stop);
  return {std::move(text), is_markdown(artifact) ? "markdown" : "ocr-text"};
}

// The (path, value) pairs of a reply, as the reply reader gives them.
std::map<std::string, json::Value, std::less<>> reply_pairs(
    const inference::InferenceResponse& reply) {
  return reply_values_map(first_json_object(chat::response_text(reply.content)));
}

// Both passes call this before they look at the reply's values, so usage is counted even when a
// reply answers none of the facts.
void record_reply(ExtractCall& call, const inference::InferenceResponse& reply) {
  record_model_usage(call.run, inference::provider_name(reply.provider_id), reply.model,
                     reply.usage);
}

// A batch still to be asked. Each split adds a letter to the label, so the second half of a first
// half ends in "ab" and the turns stay distinguishable.
struct QueuedBatch {
  std::string label;
  std::vector<json::Value> facts;
};

using ResultsMap = std::map<std::string, json::Value, std::less<>>;

// Asks the model for the facts, batch by batch; a batch whose reply hit its token ceiling is
// split in halves that run next ("a" first, then "b").
void extract_batches(ExtractCall& call, const DocumentJob& job,
                     const std::vector<json::Value>& facts, ResultsMap& results) {
  const std::string& name = job.candidate.display_name;
  // Division rounded up: 17 facts give (17 + 7) / 8 = 3 batches, and no facts give 0.
  const size_t count = (facts.size() + kBatchFacts - 1) / kBatchFacts;
  // A double-ended queue lets the halves of a split batch go in front while the untouched batches
  // keep their order behind them.
  std::deque<QueuedBatch> queue;
  for (FactBatch& batch : extract_trace_tag(facts, kBatchFacts, name, count)) {
    queue.push_back(QueuedBatch{std::move(batch.label), std::move(batch.facts)});
  }
  // The instruction and the schema are the same for all batches, so they are built once; only the
  // fact lines differ from turn to turn.
  const std::string instruction = doc_name_placeholder(kExtractInstruction, name);
  const json::Value schema = review_reply_schema();
  while (!queue.empty()) {
    // The batch is moved out before its slot is popped, because the handler below still needs its
    // facts and label after the request has failed.
    QueuedBatch batch = std::move(queue.front());
    queue.pop_front();
    try {
      const inference::InferenceResponse reply = check_max_tokens_truncation(
          call.conversation, call.host, instruction + fact_lines(batch.facts), schema,
          kExtractionTokens, batch.label, call.stop);
      record_reply(call, reply);
      // When two batches answer the same path, the later answer wins, even if it is null.
      for (auto& [path, value] : reply_pairs(reply)) results.insert_or_assign(path, value);
    } catch (const inference::InferenceCancelled&) {
      // Cancellation is passed on ahead of the general handler, so a cancelled request is not
      // mistaken for an overflowing batch and split.
      throw;
    } catch (const std::exception& e) {
      // Only an overflow is worth splitting, and it is recognised by the words "hit max_tokens" in
      // the exception text, so that wording must stay in step with the code that throws it. A
      // single fact cannot be halved, so its overflow goes to the caller like other errors.
      if (batch.facts.size() < 2 || exception_text(e).find("hit max_tokens") == std::string::npos) {
        throw;
      }
      // Rounds down: 5 facts become 2 and 3. With at least two facts neither half is empty and
      // both are smaller than the batch, so repeated splitting comes to an end.
      const size_t half = batch.facts.size() / 2;
      QueuedBatch first{batch.label + "a", {batch.facts.begin(), batch.facts.begin() + half}};
      QueuedBatch second{batch.label + "b", {batch.facts.begin() + half, batch.facts.end()}};
      // The second half is pushed first, so that the first half ends up at the very front.
      queue.push_front(std::move(second));
      queue.push_front(std::move(first));
    }
  }
}

// An absent path and an explicit null count the same, so a fact the model answered with null is
// asked again too.
bool missing(const ResultsMap& results, std::string_view path) {
  auto it = results.find(path);
  return it == results.end() || it->second.is_null();
}

// Asks once more for the facts still missing, in chunks of 8; a failed chunk is passed over.
void retry_missing(ExtractCall& call, const DocumentJob& job, const std::vector<json::Value>& facts,
                   ResultsMap& results, std::set<std::string, std::less<>>& retried) {
  std::vector<json::Value> wanted;
  for (const json::Value& fact : facts) {
    std::optional<std::string_view> path = fact_text(fact, "path");
    // A fact without a text path is left out, since a reply could not be matched to it.
    if (path && missing(results, *path)) wanted.push_back(fact);
  }
  const std::string& name = job.candidate.display_name;
  const std::string instruction = doc_name_placeholder(kRetryInstruction, name);
  const json::Value schema = review_reply_schema();
  // The turn number n counts from 1 apart from the offset: 10 wanted facts give offsets 0 and 8,
  // labelled #retry1 and #retry2. With nothing missing the loop sends no turn.
  for (size_t start = 0, n = 1; start < wanted.size(); start += kBatchFacts, ++n) {
    // The end is clamped to the list: with 10 wanted facts the chunk at offset 8 ends at min(10,
    // 16) = 10 and holds two facts.
    const std::vector<json::Value> chunk(
        wanted.begin() + static_cast<std::ptrdiff_t>(start),
        wanted.begin() + static_cast<std::ptrdiff_t>(std::min(wanted.size(), start + kBatchFacts)));
    FlaggedTurn turn = send_turn_flagged(
        call.conversation, call.host, instruction + fact_lines(chunk), schema, kExtractionTokens,
        fmt::format("recipe.extract:{}#retry{}", name, n), call.stop);
    // Without a reply the chunk's facts simply stay missing and become entries that are not found.
    // Chunks are not halved here.
    if (!turn.reply) continue;
    record_reply(call, *turn.reply);
    for (const auto& pair : reply_pairs(*turn.reply)) {
      const std::string& path = pair.first;
      // The retry only fills gaps: a null adds nothing, and a value that is already there is never
      // replaced.
      if (pair.second.is_null() || !missing(results, path)) continue;
      // Only paths asked for in this chunk are accepted; an answer the model volunteers for
      // another fact is ignored.
      const bool in_chunk = std::any_of(chunk.begin(), chunk.end(), [&](const json::Value& fact) {
        return fact_text(fact, "path") == std::string_view(path);
      });
      if (!in_chunk) continue;
      results.insert_or_assign(path, pair.second);
      // Noted only once a value has been accepted, since make_entry marks the entry "retried" from
      // this set.
      retried.insert(path);
    }
  }
}

// The path of another fact of the spec that `text` contains, when the model ran on past the
// value's end into the next key.
std::optional<std::string_view> swallowed_path(const json::Array& facts, std::string_view own,
                                               std::string_view text) {
  // The search covers the facts it is given in their order and returns the first match; make_entry
  // passes the whole call's facts, not just this job's. A value such as "1200, loan.term: 360" is
  // caught if "loan.term" is another fact's path. The fact's own path is skipped, as it says
  // nothing about a neighbouring key.
  for (const json::Value& other : facts) {
    std::optional<std::string_view> path = fact_text(other, "path");
    // An empty path is in every text; it cannot tell a run-on value.
    if (!path || path->empty() || *path == own) continue;
    if (text.find(*path) != std::string_view::npos) return path;
  }
  return std::nullopt;
}

// Trims, strips colons and commas from both ends, then trims again because stripping can expose
// more white space: " : 360 , " becomes ": 360 ,", then " 360 ", then "360". Punctuation inside
// the value stays.
std::string clean_value(std::string_view text) {
  std::string_view s = json::trim_unicode(text);
  while (!s.empty() && (s.front() == ':' || s.front() == ',')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ':' || s.back() == ',')) s.remove_suffix(1);
  return std::string(json::trim_unicode(s));
}

// The size test must come first, because std::equal is given no end for b. The casts are needed
// since tolower is undefined for negative char values.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

using text_chars::is_ascii_alpha;
using text_chars::is_ascii_digit;

// The format check's message, or none when the value passes (or the format is unknown, which
// the call records).
std::optional<std::string> format_problem(ExtractCall& call, std::string_view format,
                                          std::string_view text) {
  if (format == "percent" || format == "money") {
    // Trailing percent signs are dropped for this check only, so "7.5%" is tested as "7.5". The
    // message and the later type conversion use the full text.
    std::string_view amount = text;
    while (!amount.empty() && amount.back() == '%') amount.remove_suffix(1);
    if (parse_number_text(amount)) return std::nullopt;
    return fmt::format("{} is not a {} amount", text, format);
  }
  if (format == "state") {
    // Only the shape is tested: "CA" passes, while "ca" and "Calif" do not.
    if (text.size() == 2 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      return std::nullopt;
    }
    return fmt::format("{} is not a two-letter state code", text);
  }
  if (format == "zip") {
    // Two conditions work together: nothing but digits and hyphens, and 5 or 9 digits in total.
    // "12345-6789" has 9 and passes; "1234" and an empty text fail on the count.
    const bool shape =
        std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_digit(c) || c == '-'; });
    const auto digits = std::count_if(text.begin(), text.end(), is_ascii_digit);
    if (shape && (digits == 5 || digits == 9)) return std::nullopt;
    return fmt::format("{} is not a ZIP code", text);
  }
  if (format == "vin") {
    // Characters are counted, not bytes, so the number in the message is right for text outside
    // ASCII too.
    const size_t chars = json::char_count(text);
    if (chars != 17) return fmt::format("expected a 17-character VIN, got {} characters", chars);
    for (size_t pos = 0; pos < text.size();) {
      const size_t start = pos;
      const uint32_t cp = json::next_code_point(text, pos);
      // A character outside ASCII is mapped to NUL, which is neither letter nor digit and is
      // therefore refused. Casting it straight to char could turn it into an unrelated letter.
      const char c = cp < 0x80 ? static_cast<char>(cp) : '\0';
      const bool excluded = c == 'I' || c == 'O' || c == 'Q' || c == 'i' || c == 'o' || c == 'q';
      if ((is_ascii_alpha(c) || is_ascii_digit(c)) && !excluded) continue;
      // next_code_point has moved pos past the character, so start to pos covers all its bytes and
      // the message quotes a whole character. Only the first offender is reported.
      return fmt::format("{} is not valid in a VIN (letters I, O, Q and punctuation are excluded)",
                         text.substr(start, pos - start));
    }
    return std::nullopt;
  }
  call.unknown_formats.emplace(format);
  return std::nullopt;
}

// The value of the cleaned text under the fact's type, or the check's message.
struct TypedValue {
  // Stays null whenever problem is set, so a refused text never leaves a half-converted value.
  json::Value value;
  std::optional<std::string> problem;
};

// Converts by type name. A type not handled here, "string" included, keeps the cleaned text
// unchanged and cannot fail.
TypedValue typed_value(std::string_view type, const std::string& text) {
  if (type == "integer" || type == "number") {
    std::optional<double> number = parse_number_text(text);
    if (!number) return {nullptr, fmt::format("{} is not a {}", text, type)};
    if (type == "number") {
      if (!std::isfinite(*number)) {
        return {nullptr, fmt::format("{} is not a finite number", json::format_f64(*number))};
      }
      return {json::Value(*number), std::nullopt};
    }
    // So 2.5 becomes 3 and -2.5 becomes -3; a fraction is rounded, not refused.
    const double rounded = std::round(*number);  // half away from zero
    // An integer beyond 64 bits is not an integer this value can hold.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
      return {nullptr, fmt::format("{} is not a {}", text, type)};
    }
    return {json::Value(static_cast<long long>(rounded)), std::nullopt};
  }
  if (type == "boolean") {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    if (lower == "y" || lower == "yes" || lower == "true") return {json::Value(true), std::nullopt};
    if (lower == "n" || lower == "no" || lower == "false")
      return {json::Value(false), std::nullopt};
    return {nullptr, fmt::format("{} is not a boolean", text)};
  }
  if (type == "date") {
    // The stored value takes the form of calendar_date_text, while corroboration and the work
    // lists still use the cleaned text the model gave.
    if (std::optional<CalendarDate> date = parse_full_date(text)) {
      return {json::Value(calendar_date_text(*date)), std::nullopt};
    }
    return {nullptr, fmt::format("{} is not a date", text)};
  }
  return {json::Value(text), std::nullopt};
}

// make_entry compares the result with "confirmed" to choose what goes to review, so that word must
// change in both places. The last return covers a value outside the listed cases.
std::string_view corroboration_word(TextSupport support) {
  switch (support) {
    case TextSupport::Found: return "confirmed";
    case TextSupport::NotFound: return "absent-from-text";
    case TextSupport::NoText: return "no-text";
    case TextSupport::TooShort: return "too-short";
    case TextSupport::Boolean: return "not-transcribed";
  }
  return "no-text";
}

// The result entry of one fact, appended to the call's results; an accepted text value is
// sorted into the work lists.
void make_entry(ExtractCall& call, const DocumentJob& job, const IndexedFact& fact,
                const ResultsMap& results, const std::set<std::string, std::less<>>& retried,
                const SupportText* text, WorkLists& lists) {
  const std::optional<std::string_view> path = fact_text(*fact.fact, "path");
  json::Value::Object entry;
  entry.insert_or_assign("path", json::Value(path.value_or("")));
  entry.insert_or_assign("authoritativeDoc", json::Value(job.authoritative_doc));
  entry.insert_or_assign("document", json::Value(job.candidate.display_name));
  entry.insert_or_assign("__factIndex", json::Value(static_cast<uint64_t>(fact.index)));
  // The entry starts out as not found, so each early return below appends a complete entry without
  // setting these again.
  entry.insert_or_assign("value", nullptr);
  entry.insert_or_assign("found", false);

  json::Value read;
  if (path) {
    auto it = results.find(*path);
    if (it != results.end()) read = it->second;
  }
  // Taken before appending, this is the index the entry will get, and the work lists store it.
  // Nothing else may be added to call.results until append runs.
  const size_t position = call.results.size();
  // Moves the entry away, so it has to be the last step on every path through the method.
  auto append = [&] { call.results.emplace_back(std::move(entry)); };

  // The run-on test looks at the raw text before any cleaning. A corrupted value keeps its raw
  // text for reference but is neither typed, corroborated nor listed.
  if (const json::String* raw = read.as_string()) {
    if (std::optional<std::string_view> other =
            swallowed_path(call.facts, path.value_or(""), raw->view())) {
      entry.insert_or_assign(
          "invalid",
          json::Value(fmt::format("reply was corrupted: this value ran on and swallowed {}",
                                  fmt::format("`{}`", *other))));
      entry.insert_or_assign("rawValue", read);
      entry.insert_or_assign("corrupted", true);
      return append();
    }
  }
  if (read.is_null()) return append();
  // A JSON number, boolean or other non-text value is taken as it stands, without format check,
  // type conversion or corroboration, and it enters no work list.
  if (!read.is_string()) {
    entry.insert_or_assign("value", read);
    entry.insert_or_assign("found", true);
    if (path && retried.contains(*path)) entry.insert_or_assign("retried", true);
    return append();
  }

  const std::string_view raw = read.as_string()->view();
  const std::string cleaned = clean_value(raw);
  // rawValue appears only when cleaning changed something, so its presence shows that the value
  // differs from the reply.
  if (cleaned != raw) entry.insert_or_assign("rawValue", read);
  // The word "null" in any letter case, sent as text, means no answer, just like a real null.
  if (cleaned.empty() || equals_ascii_ci(cleaned, "null")) return append();

  const std::string type(fact_text(*fact.fact, "type").value_or("string"));
  std::optional<std::string> problem;
  // The format is checked before the type and the first message wins; the type conversion runs
  // only on text that passed.
  if (std::optional<std::string_view> format = fact_text(*fact.fact, "format")) {
    problem = format_problem(call, *format, cleaned);
  }
  TypedValue typed;
  if (!problem) {
    typed = typed_value(type, cleaned);
    problem = std::move(typed.problem);
  }
  if (problem) {
    entry.insert_or_assign("invalid", json::Value(*problem));
    return append();
  }

  entry.insert_or_assign("value", std::move(typed.value));
  entry.insert_or_assign("found", true);
  if (path && retried.contains(*path)) entry.insert_or_assign("retried", true);
  const std::string_view corroboration = corroboration_word(text_support(cleaned, type, text));
  entry.insert_or_assign("corroboration", json::Value(corroboration));

  const std::string path_text(path.value_or(""));
  const std::string gather(fact_text(*fact.fact, "gather").value_or(""));
  // In control mode each accepted text value becomes a control item, whether or not the document
  // text confirmed it.
  if (call.control_mode()) lists.control.push_back(ControlItem{path_text, cleaned, position});
  // A missing text or one too short to judge is not a confirmation either, so such values are put
  // up for review as well.
  if (corroboration != "confirmed") {
    lists.review.push_back(ReviewEntry{path_text, cleaned, type, gather, position});
  }
  // Shape decides between ineligible and eligible, independently of the review list above: an
  // unconfirmed value is in review and also in one of these two.
  if (std::optional<ValueShapeFlag> shape = classify_value_shape(cleaned, type)) {
    lists.ineligible.push_back(
        IneligibleValue{position, std::string(value_shape_flag_text(*shape))});
  } else {
    lists.eligible.push_back(ReviewEntry{path_text, cleaned, type, gather, position});
  }
  append();
}

}  // namespace

std::string doc_name_placeholder(std::string_view instruction, std::string_view display_name) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = instruction.find("{doc_name}", from)) != std::string_view::npos;) {
    out.append(instruction.substr(from, at - from));
    out.append(display_name);
    // The search resumes behind the placeholder in the instruction and never looks at inserted
    // text, so a display name that itself contains "{doc_name}" is not expanded again.
    from = at + std::string_view("{doc_name}").size();
  }
  out.append(instruction.substr(from));
  return out;
}

// A missing member and one that is not text both give none. The view points into the fact, so it
// must not outlive it.
std::optional<std::string_view> fact_text(const json::Value& fact, std::string_view key) {
  const json::Value* member = fact.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string()->view();
}

// Unset, empty and "0" mean off; any other value switches it on, even "false".
bool skip_switch_on(const platform::Environment& env, std::string_view name) {
  std::optional<std::string> value = env.get(name);
  return value && !value->empty() && *value != "0";
}

std::optional<ReadOutcome> read_document(ExtractCall& call, const DocumentJob& job) {
  const DocumentCandidate& doc = job.candidate;
  if (attach_documents(call.conversation, call.host, call.run.notebook_id, doc.id, doc.display_name,
                       call.stop, call.env) == AttachOutcome::NotReadable) {
    // An unreadable document still yields an entry for each fact, carrying the reason, so its
    // facts do not vanish from the results.
    for (const IndexedFact& fact : job.facts) {
      call.results.push_back(
          resolve_fact_paths(*fact.fact, fact.index, job.authoritative_doc, kNoReadableContent));
    }
    return std::nullopt;
  }
  // Reached only once the document is attached, so unreadable ones are not counted as read.
  call.documents_read.insert(doc.id);

  ReadOutcome outcome;
  // With corroboration switched off no text is fetched; outcome.text stays empty and the values
  // are handled as having no text.
  if (!call.run.corroboration_text) {
    job.resolution.insert_or_assign("textCheck", json::Value("disabled"));
    job.resolution.insert_or_assign("textAvailable", false);
    job.resolution.insert_or_assign("corroborationSource", nullptr);
  } else {
    CorroborationText found = corroboration_text(call, doc.id);
    job.resolution.insert_or_assign("textAvailable", found.text.has_value());
    job.resolution.insert_or_assign("corroborationSource",
                                    found.source ? json::Value(*found.source) : json::Value());
    // Moved last, because has_value above must see the text while it is still in place.
    outcome.text = std::move(found.text);
  }

  std::vector<json::Value> facts;
  for (const IndexedFact& fact : job.facts) facts.push_back(*fact.fact);
  ResultsMap results;
  std::set<std::string, std::less<>> retried;
  // The first pass must be complete before the retry, which works out what is missing from the map
  // that pass filled.
  extract_batches(call, job, facts, results);
  retry_missing(call, job, facts, results, retried);
  // The text is lower-cased once for all of the document's values.
  const std::optional<SupportText> support =
      outcome.text ? std::optional<SupportText>(SupportText(*outcome.text)) : std::nullopt;
  // Entries follow the job's fact order, whatever order the batches and retries answered in.
  for (const IndexedFact& fact : job.facts) {
    make_entry(call, job, fact, results, retried, support ? &*support : nullptr, outcome.lists);
  }
  return outcome;
}

}  // namespace norva::recipe
