/*
 * Helpers for the text and messages of a turn: timing of thinking text, joining of reply text,
 * building of outcomes, and shaping of transcripts and tool results. They keep no state of their
 * own and work on what the caller passes in. The thinking functions depend on each other through
 * TimedText: appending starts the stopwatch and marks where a segment begins, pausing adds the
 * time and closes the segment, and discarding works only while the segment is still open.
 */
#include "norva-chat/src/chat_loop/turn_text.hpp"

#include <algorithm>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/instructions.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat {

using inference::InferenceContentBlock;
using inference::InferenceMessage;

// Stores the address of env, so env must outlive the loop. The loop gets a fresh cancel flag,
// which with_cancel() can swap for one the caller holds.
ChatLoop new_chat_loop(ToolRegistry tool_config, platform::Env& env) {
  ChatLoop loop;
  loop.tool_config = std::move(tool_config);
  loop.env = &env;
  loop.cancel = new_chat_cancel();
  return loop;
}

ChatLoop with_cancel(ChatLoop loop, std::shared_ptr<ChatCancel> cancel) {
  loop.cancel = std::move(cancel);
  return loop;
}

// ---- thinking text
// -------------------------------------------------------------------------------

void append_timed_text(TimedText& timed, std::string_view piece, const platform::Env& env) {
  if (!timed.running_since) {
    // Recorded before the blank line is added, so discarding a segment removes the separator too:
    // "abc" gives a start of 3, and "abc\n\nxy" shrinks back to "abc".
    timed.segment_start = timed.text.size();
    if (!timed.text.empty()) timed.text += "\n\n";
    timed.running_since = env.monotonic_now();
  }
  timed.text.append(piece);
}

void pause_stopwatch(TimedText& timed, const platform::Env& env) {
  // Does nothing when already stopped, so callers may pause after every text piece without
  // counting time twice.
  if (!timed.running_since) return;
  timed.elapsed += env.monotonic_now() - *timed.running_since;
  timed.running_since.reset();
}

void discard_timed_segment(TimedText& timed) {
  // A paused segment is final and is kept. For a running one both the text and the time since its
  // start are dropped, as elapsed is not updated.
  if (!timed.running_since) return;
  timed.running_since.reset();
  timed.text.resize(timed.segment_start);
}

// Takes a copy, so pausing and cutting do not touch the caller's text unless it was moved in.
std::optional<TurnReasoning> take_timed_text(TimedText timed, const platform::Env& env) {
  pause_stopwatch(timed, env);
  if (json::is_blank(timed.text)) return std::nullopt;
  size_t cut = std::min(timed.text.size(), kThinkingTextLimit);
  // Steps back while the first byte to be cut is a UTF-8 continuation byte, so no character is
  // split. If the limit falls on the last byte of a three-byte character, the cut moves back two
  // bytes and the whole character goes.
  while (cut < timed.text.size() && cut > 0 &&
         (static_cast<unsigned char>(timed.text[cut]) & 0xC0) == 0x80)
    --cut;
  timed.text.resize(cut);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timed.elapsed).count();
  return TurnReasoning{std::move(timed.text), ms < 0 ? 0 : static_cast<uint64_t>(ms)};
}

// ---- reply text and transcripts -----------------------------------------------------------------

void ensure_paragraph_break(std::string& reply, std::string_view next, const ChatEventSink& sink) {
  if (next.empty() || json::is_blank(reply) || reply.ends_with("\n\n")) return;
  // Adds only what is missing for a blank line: "Hi" gets two newlines, "Hi\n" gets one.
  const std::string_view added = reply.ends_with('\n') ? "\n" : "\n\n";
  reply.append(added);
  // The break is sent as a text event too, so the interface shows the same text that reply holds.
  sink(TextDeltaEvent{std::string(added)});
}

std::string join_lines(const ToolOutput& output) {
  if (!output.has_blocks()) return output.text;
  std::string out;
  bool first = true;
  for (const InferenceContentBlock& block : output.blocks) {
    const auto* text = std::get_if<inference::TextBlock>(&block);
    if (!text) continue;
    // A flag rather than a test for empty output, so an empty first block still counts as a line:
    // "" and "b" give "\nb".
    if (!first) out += '\n';
    first = false;
    out += text->text;
  }
  return out;
}

// Joins the text blocks without a separator, so "Hel" and "lo" give "Hello"; other kinds of block
// are skipped.
std::string response_text(const std::vector<InferenceContentBlock>& blocks) {
  std::string out;
  for (const InferenceContentBlock& block : blocks) {
    if (const auto* text = std::get_if<inference::TextBlock>(&block)) out += text->text;
  }
  return out;
}

// Copies over only the totals. Reply, error, cancelled flag, value and transcript are for the
// caller to fill in.
ChatLoopOutcome turn_outcome(TurnTotals totals) {
  ChatLoopOutcome out;
  out.model = std::move(totals.model);
  out.usage = totals.usage;
  out.last_round_usage = totals.last_round_usage;
  out.context_window = totals.context_window;
  out.max_tokens = totals.max_tokens;
  out.ledger = std::move(totals.ledger);
  return out;
}

ChatLoopOutcome finish_failed_turn(const ChatEventSink& sink, std::string_view reply,
                                   const std::string& error, TurnTotals totals) {
  sink(ErrorEvent{error});
  // The note follows whatever was already streamed, so partial text is not lost: "Hi" with error
  // "x" ends as "Hi", a blank line and "_[failed: x]_".
  const std::string note = "_[failed: " + error + "]_";
  std::string final_reply = json::is_blank(reply) ? note : std::string(reply) + "\n\n" + note;
  sink(DoneEvent{final_reply});
  ChatLoopOutcome out = turn_outcome(std::move(totals));
  out.reply = std::move(final_reply);
  out.error = error;
  return out;
}

ChatLoopOutcome finish_cancelled_turn(const ChatEventSink& sink, std::string reply,
                                      TurnTotals totals) {
  sink(CancelledEvent{reply});
  ChatLoopOutcome out = turn_outcome(std::move(totals));
  out.reply = std::move(reply);
  out.cancelled = true;
  return out;
}

namespace {

// The content as blocks: a plain text becomes one text block, or none when it is blank.
std::vector<InferenceContentBlock> content_blocks(inference::InferenceMessageContent content) {
  if (auto* blocks = std::get_if<std::vector<InferenceContentBlock>>(&content))
    return std::move(*blocks);
  std::string& text = std::get<std::string>(content);
  std::vector<InferenceContentBlock> out;
  // Blank text gives no block, so merging does not put empty text into a message.
  if (!json::is_blank(text)) out.push_back(inference::TextBlock{std::move(text)});
  return out;
}

}  // namespace

InferenceMessage text_message(inference::InferenceRole role, std::string text) {
  InferenceMessage message;
  message.role = role;
  message.content.emplace<std::string>(std::move(text));
  return message;
}

// Merges neighbouring messages of the same role so that roles alternate: user "a", user "b",
// assistant "c" become one user message with two text blocks, then "c". Messages without such a
// neighbour keep their content form, and a list that already alternates comes back unchanged, so
// calling it again does no harm.
std::vector<InferenceMessage> coalesce_messages(std::vector<InferenceMessage> messages) {
  std::vector<InferenceMessage> out;
  out.reserve(messages.size());
  for (InferenceMessage& message : messages) {
    if (out.empty() || out.back().role != message.role) {
      out.push_back(std::move(message));
      continue;
    }
    std::vector<InferenceContentBlock> merged = content_blocks(std::move(out.back().content));
    std::vector<InferenceContentBlock> more = content_blocks(std::move(message.content));
    merged.insert(merged.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
    out.back().content = std::move(merged);
  }
  return out;
}

// Picks what a reply leaves in the transcript: blank text and thinking without a signature are
// dropped, everything else, tool calls included, is copied in order.
std::vector<InferenceContentBlock> transcript_blocks(
    const std::vector<InferenceContentBlock>& blocks) {
  std::vector<InferenceContentBlock> out;
  for (const InferenceContentBlock& block : blocks) {
    if (const auto* text = std::get_if<inference::TextBlock>(&block);
        text && json::is_blank(text->text))
      continue;
    const auto* thinking = std::get_if<inference::ThinkingBlock>(&block);
    if (thinking && !thinking->signature) continue;
    out.push_back(block);
  }
  return out;
}

std::string role_content_json(const InferenceMessage& message) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("role");
  w.string_value(json::wire_name(message.role));
  w.key("content");
  inference::write(w, message.content);
  w.end_object();
  return out;
}

// Expects the bare role value, such as a JSON string, not the object role_content_json() writes.
inference::InferenceRole read_message_role(std::string_view json_text) {
  return json::read_document(json_text, json::Input::Bytes, [](json::Reader& r) {
    return json::read_enum<inference::InferenceRole>(r);
  });
}

// ---- tool calls
// ------------------------------------------------------------------------------------

bool stopped_at_output_limit(const std::optional<std::string>& stop_reason) noexcept {
  if (!stop_reason) return false;
  std::string lowered = *stop_reason;
  for (char& c : lowered) {
    // Lowers ASCII letters only, independent of the locale, so "MAX_TOKENS" matches as well.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered == "length" || lowered == "max_tokens" || lowered == "max_output_tokens";
}

// Collects the ids of cut-off calls from two signs: a marker key in the input, and a stop at the
// output limit.
std::set<std::string> mark_truncated_tool_input(const std::vector<InferenceContentBlock>& blocks,
                                                const std::optional<std::string>& stop_reason) {
  std::set<std::string> ids;
  for (const InferenceContentBlock& block : blocks) {
    const auto* use = std::get_if<inference::ToolUseBlock>(&block);
    if (use && use->input.is_object() && use->input.find("__norva_tool_input_truncated"))
      ids.insert(use->id);
  }
  if (!blocks.empty() && stopped_at_output_limit(stop_reason)) {
    // Only the last block can have been cut by the limit. With calls A and B and the stop reason
    // "length", B is marked, as A was complete before B began; if text comes last, this step marks
    // nothing.
    if (const auto* last = std::get_if<inference::ToolUseBlock>(&blocks.back()))
      ids.insert(last->id);
  }
  return ids;
}

ToolResultRecord tool_result_record(std::string tool_use_id, ToolOutput output) {
  ToolResultRecord record;
  record.tool_use_id = std::move(tool_use_id);
  record.widget = std::move(output.widget);
  if (!output.has_blocks()) {
    record.summary = output.text;
    record.content = std::move(output.text);
    return record;
  }
  std::vector<inference::InferenceToolResultBlockContent> content;
  // Copied, not moved, because the same text becomes the summary at the end. It leads the content,
  // followed by the text and document blocks; other kinds are left out.
  content.push_back(inference::TextBlock{output.text});
  for (InferenceContentBlock& block : output.blocks) {
    if (auto* text = std::get_if<inference::TextBlock>(&block))
      content.emplace_back(std::move(*text));
    if (auto* document = std::get_if<inference::DocumentBlock>(&block))
      content.push_back(std::move(*document));
  }
  record.summary = std::move(output.text);
  record.content = std::move(content);
  return record;
}

// Builds a tool definition whose input schema is the answer's schema, so the input of the call is
// itself the structured answer. The name must equal the one tool_phase() looks for.
ToolDefinition structured_final_prompt(const json::Value& schema) {
  return ToolDefinition{"submit_verdicts", std::string(instructions::kSubmitVerdictsDescription),
                        schema};
}

std::optional<inference::InferenceThinkingConfig> forward_thinking_default(std::string_view model) {
  return thinking_for_model(model);
}

}  // namespace norva::chat
