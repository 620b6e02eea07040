/*
 * Converts the unsigned token counts of a model reply to signed ones, adds such counts into a
 * running total, and describes three chat records to the JSON engine. Both chat_usage and
 * add_usage stop at the ends of the int64_t range instead of wrapping. The record_desc overloads
 * are chosen by pointer type alone; the pointer itself is never read.
 */
#include "norva-chat/src/records.hpp"

#include <limits>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::chat {

namespace {

using json::FieldOptions;
using json::RecordDesc;

constexpr FieldOptions kOptionalOmitted{.presence = json::Presence::Optional, .omit_empty = true};
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Compares before casting: 2^63 is one above kMax and would turn negative in a plain cast, so it
// gives kMax, while 5 stays 5.
int64_t clamp(uint64_t v) noexcept {
  return v > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(v);
}

int64_t saturating_add(int64_t a, int64_t b) noexcept {
  int64_t sum = 0;
  // Signed addition overflows only when both operands have the same sign, so the sign of b tells
  // which end was passed: kMax + 1 gives kMax.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : std::numeric_limits<int64_t>::min();
  return sum;
}

}  // namespace

ChatUsage chat_usage(const inference::InferenceUsage& u) noexcept {
  // Filled by position, so this order must follow the members of ChatUsage; a swap would still
  // compile.
  return ChatUsage{clamp(u.input_tokens), clamp(u.output_tokens), clamp(u.cache_read_tokens),
                   clamp(u.cache_create_tokens)};
}

void add_usage(ChatUsage& total, const ChatUsage& more) noexcept {
  total.input_tokens = saturating_add(total.input_tokens, more.input_tokens);
  total.output_tokens = saturating_add(total.output_tokens, more.output_tokens);
  total.cache_read_tokens = saturating_add(total.cache_read_tokens, more.cache_read_tokens);
  total.cache_create_tokens = saturating_add(total.cache_create_tokens, more.cache_create_tokens);
}

const RecordDesc& record_desc(const ChatUsage*) {
  using T = ChatUsage;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("ChatUsage", {
                                       json::field<&T::input_tokens>("inputTokens"),
                                       json::field<&T::output_tokens>("outputTokens"),
                                       json::field<&T::cache_read_tokens>("cacheReadTokens"),
                                       json::field<&T::cache_create_tokens>("cacheCreateTokens"),
                                   }));
  return *d;
}

const RecordDesc& record_desc(const TurnReasoning*) {
  using T = TurnReasoning;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("TurnReasoning", {
                                           json::field<&T::text>("text"),
                                           json::field<&T::duration_ms>("durationMs"),
                                       }));
  return *d;
}

const RecordDesc& record_desc(const ChatLoopOutcome*) {
  using T = ChatLoopOutcome;
  // An absent value is written as null, while an absent kOptionalOmitted member loses its key. The
  // 2 in unlisted counts the members without an entry.
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "ChatTurnResult",
      {
          json::field<&T::reply>("reply"),
          json::field<&T::value>("value", json::optional),
          json::field<&T::model>("model"),
          json::field<&T::usage>("usage"),
          json::field<&T::last_round_usage>("lastRoundUsage"),
          json::field<&T::context_window>("contextWindow", kOptionalOmitted),
          json::field<&T::max_tokens>("maxTokens"),
          json::field<&T::cancelled>("cancelled"),
          json::field<&T::error>("error", kOptionalOmitted),
          json::field<&T::prose>("prose", kOptionalOmitted),
          json::field<&T::reasoning>("reasoning", kOptionalOmitted),
      },
      json::unlisted<2>));  // transcript and ledger: kept by the chat session, not in the reply
  return *d;
}

}  // namespace norva::chat
