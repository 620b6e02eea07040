// Carry notes: the texts (clips, joins, the transcript request and the reading of replies).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "norva-chat-host/tests/model_fixture.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-sessions/src/carry_note.hpp"
#include "norva-chat-sessions/src/carry_texts.hpp"
#include "norva-json/src/text.hpp"

namespace norva::chat_sessions {
namespace {

using chat_service::ChatMessage;
using inference::InferenceResponse;

// Fields not set here keep their defaults, so the row counts as ordinary text until a test gives
// it a kind, an attachment or tool calls.
ChatMessage message(std::string role, std::string text, int64_t turn = 0) {
  ChatMessage row;
  row.role = std::move(role);
  row.text = std::move(text);
  row.turn = turn;
  return row;
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// The caps count characters, not bytes: "…" is one character but three bytes in UTF-8.
size_t chars(std::string_view text) { return json::char_count(text); }

// Each text becomes a block of its own. Passing no stop reason stands for a reply that lacks one.
InferenceResponse reply(std::vector<std::string> texts,
                        std::optional<std::string> stop = "end_turn") {
  InferenceResponse response;
  for (std::string& text : texts)
    response.content.emplace_back(inference::TextBlock{std::move(text)});
  response.stop_reason = std::move(stop);
  return response;
}

// A note the parser accepts: the three headings in their required order, after an intro line that
// it drops. It ends in a line feed so that tests can append further sections.
const std::string kNote =
    "Intro dropped.\n## Facts established\n- Rate 6.1%\n## User preferences\n- Short\n"
    "## Open threads\n- Appraisal\n";

TEST(CarryTexts, ClipsCountCharacters) {
  EXPECT_EQ(clip_chars("ééé", 3), "ééé");
  // The "…" counts towards the limit, so two letters are kept out of three places.
  EXPECT_EQ(clip_chars("éééé", 3), "éé…");
  // Cut text gets its "…" even at limit 0, so here the result is longer than the limit.
  EXPECT_EQ(clip_chars("abc", 0), "…");
  EXPECT_EQ(clip_chars("", 0), "");

  // The last lines that fit with their line feeds and the "…" line, always the last one.
  EXPECT_EQ(clip_tail_lines("aaaa\nbb\ncc", 9), "…\nbb\ncc");
  // The text is 10 characters long, so 20 leaves it whole, while 9 above costs it the first line.
  EXPECT_EQ(clip_tail_lines("aaaa\nbb\ncc", 20), "aaaa\nbb\ncc");
  // The last line is too long by itself. The "…" line and its line feed take 2 of the 8
  // characters, and the other 6 hold five letters and a "…".
  EXPECT_EQ(clip_tail_lines("aaaa\nbbbbbbbbbbbb", 8), "…\nbbbbb…");
}

TEST(CarryTexts, EpisodeClipShowsTheLastTwelveMessages) {
  std::vector<ChatMessage> rows;
  for (int i = 1; i <= 20; ++i)
    rows.push_back(message(i % 2 ? "user" : "assistant", fmt::format(" m{} ", i)));
  ChatMessage boundary = message("system", "closed");
  boundary.kind = "boundary";
  ChatMessage attachment = message("user", "file");
  attachment.attachment = chat_service::SentFile{};
  rows.push_back(boundary);
  rows.push_back(attachment);
  rows.push_back(message("user", "   "));
  // The boundary, the attachment and the blank row are skipped before the twelve are counted.
  // Counting them would make the clip start at m12 instead of m9.
  const std::string clip = render_episode_clip(rows);
  EXPECT_TRUE(clip.starts_with("- User: m9\n- Assistant: m10\n")) << clip;
  EXPECT_TRUE(clip.ends_with("\n- Assistant: m20")) << clip;
  // Twelve lines have eleven line feeds between them and none at the end.
  EXPECT_EQ(std::count(clip.begin(), clip.end(), '\n'), 11);

  // One character over the limit of 280 for a message, so 279 are kept and the "…" makes up the
  // rest. The row's role is "tool", and it is still labelled "User".
  const std::string long_text = repeat("x", 281);
  EXPECT_EQ(render_episode_clip(std::vector{message("tool", long_text)}),
            "- User: " + repeat("x", 279) + "…");
  // With nothing to show the clip is empty. The writer then has no new text to file.
  EXPECT_EQ(render_episode_clip(std::vector{boundary, attachment}), "");
}

TEST(CarryTexts, LaterTextJoinsWithinTheCap) {
  EXPECT_EQ(merge_unsummarized("Note", "- User: a\n- User: b"),
            "Note\n\nSince that note, unsummarized:\n- User: a\n- User: b");
  // A long note is cut to leave room; a long tail loses its first lines.
  const std::string note = repeat("n", 7000);
  // The cut note takes 4,967 characters with its "…" and the separator 33, together 5,000. The 900
  // f's still fit after that. The 1,500 e's do not, so their whole line goes.
  const std::string extra = repeat("e", 1500) + "\n" + repeat("f", 900);
  const std::string merged = merge_unsummarized(note, extra);
  EXPECT_EQ(merged,
            repeat("n", 4966) + "…" + std::string(kUnsummarizedSeparator) + repeat("f", 900));
  EXPECT_LE(chars(merged), kCarryNoteMaxChars);
  // No line fits: the cut note alone.
  EXPECT_EQ(merge_unsummarized(note, repeat("e", 1500)), repeat("n", 4966) + "…");

  // These two differ in the last field, which tells a note written by the model from one that is
  // only clipped messages.
  CarryNote model_note{"Model note", {}, {}, false};
  CarryNote clipped_note{"- User: old 1\n- User: old 2", {}, {}, true};
  struct Case {
    std::optional<CarryNote> previous;
    std::string text;
  };
  // No previous note and an empty one give the same result, the clip alone without a separator.
  const std::vector<Case> cases = {
      {std::nullopt, "- User: new"},
      {CarryNote{}, "- User: new"},
      {model_note, "Model note\n\nSince that note, unsummarized:\n- User: new"},
      {clipped_note, "- User: old 1\n- User: old 2\n\nSince that note, unsummarized:\n- User: new"},
  };
  for (const Case& c : cases) {
    const CarryNote filed = file_clip(c.previous, "- User: new");
    EXPECT_EQ(filed.text, c.text);
    // The result counts as clipped even when the previous note came from the model.
    EXPECT_TRUE(filed.clipped);
  }
  // A clipped note keeps its last lines within what the clip leaves.
  const std::string clip = repeat("c", 5952);
  // The clip is kept whole and the older note gives way: 15 characters for its last line under a
  // "…", 33 for the separator and 5,952 for the clip make 6,000.
  const CarryNote filed = file_clip(clipped_note, clip);
  EXPECT_EQ(filed.text, "…\n- User: old 2" + std::string(kUnsummarizedSeparator) + clip);

  CarryNote appended = append_unsummarized(model_note, std::vector{message("assistant", "late")});
  EXPECT_EQ(appended.text, "Model note\n\nSince that note, unsummarized:\n- Assistant: late");
  // Unlike file_clip, appending rows leaves the flag as it was, so a model's note stays one. Rows
  // that arrive while the model is writing depend on this.
  EXPECT_FALSE(appended.clipped);
}

TEST(CarryTexts, EscapingRoundTrips) {
  // The apostrophe is left as it is.
  EXPECT_EQ(escape_note_text("a & <b> \"c\" 'd'"), "a &amp; &lt;b&gt; &quot;c&quot; 'd'");
  // "&amp;lt;" must come back as "&lt;" and not as "<". Decoding "&amp;" before the others would
  // decode the text twice and break the round trip.
  EXPECT_EQ(unescape_note_text("a &amp;lt; &lt;b&gt; &quot;"), "a &lt; <b> \"");
}

TEST(CarryTexts, TranscriptRequest) {
  ChatMessage answer = message("assistant", " Rate is <6%> ", 4);
  // A result of 170 characters is cut to 160: 159 and the "…".
  answer.tool_calls.push_back({"loan_search", "{}", repeat("r", 170)});
  // A tool call without a name is shown as "tool".
  answer.tool_calls.push_back({"", "{}", "ok"});
  const std::vector<ChatMessage> rows = {message("user", "Hi & bye", 3), answer};

  const auto request =
      carry_note_transcript(std::nullopt, "claude-haiku-5-5", "Old & note", rows, {});
  EXPECT_EQ(request.model, "claude-haiku-5-5");
  EXPECT_EQ(request.provider, std::nullopt);
  EXPECT_EQ(request.max_tokens, 4096);
  EXPECT_EQ(request.effort, inference::EffortLevel::Low);
  EXPECT_EQ(request.log_label, "chat/carry-note");
  EXPECT_FALSE(request.tools || request.tool_choice || request.thinking || request.cache_key);
  // The system text must be the one built for the same section flags, so that the model is asked
  // for just what the parser will accept.
  EXPECT_EQ(std::get<std::string>(*request.system), carry_note_instructions({}));
  ASSERT_EQ(request.messages.size(), 1u);
  const auto& blocks =
      std::get<std::vector<inference::InferenceContentBlock>>(request.messages[0].content);
  const std::string& text = std::get<inference::TextBlock>(blocks.at(0)).text;
  // The previous note is escaped like the messages, so its text cannot be taken for one of the
  // tags around it.
  EXPECT_NE(text.find("Old &amp; note"), std::string::npos);
  // The message text is trimmed and its tool results follow it in order. No section was requested,
  // so the turns carry no number.
  EXPECT_TRUE(
      text.ends_with("\n\nTranscript of the episode now closing, oldest first:\n"
                     "<turn role=\"user\">Hi &amp; bye</turn>\n"
                     "<turn role=\"assistant\">Rate is &lt;6%&gt;</turn>\n"
                     "<tool_result name=\"loan_search\">" +
                     repeat("r", 159) +
                     "…</tool_result>\n"
                     "<tool_result name=\"tool\">ok</tool_result>"))
      << text;

  // Turn numbers with a requested section; xAI asks low effort, an unknown family none.
  const auto numbered = carry_note_transcript(inference::InferenceProviderId::Xai, "grok-4.7",
                                              std::nullopt, rows, {true, false});
  const auto& numbered_text =
      std::get<inference::TextBlock>(
          std::get<std::vector<inference::InferenceContentBlock>>(numbered.messages[0].content)
              .at(0))
          .text;
  // The number is the row's own turn, 3, and not its position in the list.
  EXPECT_NE(numbered_text.find("<turn role=\"user\" n=\"3\">"), std::string::npos);
  EXPECT_EQ(numbered.effort, inference::EffortLevel::Low);
  // The first flag asks for memory observations, and the instructions then name that heading.
  EXPECT_NE(std::get<std::string>(*numbered.system).find("## Memory observations"),
            std::string::npos);
  EXPECT_EQ(carry_note_transcript(std::nullopt, "other-model", std::nullopt, rows, {}).effort,
            std::nullopt);

  // Over 400,000 characters the oldest entries are left out and counted.
  std::vector<ChatMessage> many;
  // Each entry is 5,025 characters with its tags. 79 of them make 396,975 and 80 make 402,000,
  // which is too many, so 21 of the 100 are left out.
  for (int i = 0; i < 100; ++i) many.push_back(message("user", repeat("w", 5000), i));
  const auto cut = carry_note_transcript(std::nullopt, "m", std::nullopt, many, {});
  const auto& cut_text =
      std::get<inference::TextBlock>(
          std::get<std::vector<inference::InferenceContentBlock>>(cut.messages[0].content).at(0))
          .text;
  EXPECT_NE(cut_text.find("oldest first:\n(the episode's first 21 turns are omitted)\n<turn"),
            std::string::npos);

  EXPECT_EQ(render_user_turn(message("user", " a<b ", 7)),
            "<turn role=\"user\" n=\"7\">a&lt;b</turn>");
  // Rows of the assistant give nothing, so callers have to handle an empty result.
  EXPECT_EQ(render_user_turn(message("assistant", "a", 7)), std::nullopt);
  // size counts bytes: of 601 letters 599 are kept, and the "…" that fills place 600 adds three
  // bytes.
  EXPECT_EQ(render_user_turn(message("user", repeat("u", 601), 1))->size(),
            std::string("<turn role=\"user\" n=\"1\"></turn>").size() + 599 + 3);
}

TEST(CarryTexts, RepliesThatAreNotNotes) {
  const std::string swapped =
      "## Facts established\n- a\n## Open threads\n- b\n## User preferences\n- c\n";
  // A complete note followed by a heading that is not in the format. The whole reply is refused
  // rather than the extra section dropped.
  const std::string extra_heading = kNote + "## Summary\n- d\n";
  const std::string deep_heading =
      "## Facts established\n### Rates\n- a\n## User preferences\n## Open threads\n";
  // The section is a known one, but the parser is called without asking for it, and that is enough
  // to refuse the reply.
  const std::string unasked_memory = kNote + "## Memory observations\n{\"type\":\"x\"}\n";
  // Holds a complete note as well, so the tool call alone is the reason for the refusal.
  InferenceResponse tool_use = reply({kNote});
  tool_use.content.emplace_back(inference::ToolUseBlock{"t1", "search", json::Value::object()});

  // In "second block" a complete note follows the plain text and the reply is still refused: an
  // intro is dropped only within the note's own block. The name of each case is printed when it
  // fails.
  const std::vector<std::pair<std::string, InferenceResponse>> cases = {
      {"order", reply({swapped})},
      {"second block", reply({"Plain text.", kNote})},
      {"output limit", reply({kNote}, "max_tokens")},
      {"no stop reason", reply({kNote}, std::nullopt)},
      {"other heading", reply({extra_heading})},
      {"third-level heading", reply({deep_heading})},
      {"unasked memory section", reply({unasked_memory})},
      {"tool use", tool_use},
      {"no text", reply({})},
  };
  for (const auto& [name, response] : cases) {
    EXPECT_EQ(parse_carry_note_reply(response, {}), std::nullopt) << name;
  }
  // These endings mean that the model finished. With "max_tokens", or no reason at all, the note
  // may be cut off, so those cases are refused above.
  for (const char* stop : {"end_turn", "stop", "stop_sequence"}) {
    const auto note = parse_carry_note_reply(reply({kNote}, stop), {});
    ASSERT_TRUE(note) << stop;
    // The intro line and the final line feed are gone, and the rest is unchanged.
    EXPECT_EQ(note->text,
              "## Facts established\n- Rate 6.1%\n## User preferences\n- Short\n"
              "## Open threads\n- Appraisal");
    EXPECT_FALSE(note->clipped);
  }
}

TEST(CarryTexts, RequestedSectionsGiveEntries) {
  // Each line of a requested section is read as one JSON object, after any number of "- " marks.
  // The request without turns, the broken object, the plain words and the array are to be skipped
  // without costing the note.
  const std::string text = kNote +
                           "## Recurring requests\n- {\"slug\":\"rate-check\",\"label\":\"Rates\","
                           "\"turns\":[1,3]}\n{\"slug\":\"no-turns\",\"label\":\"x\"}\n"
                           "## Memory observations\n- - {\"type\":\"institution_fact\"}\n"
                           "{\"type\": broken\nnot json\n[1]\n";
  const auto both = parse_carry_note_reply(reply({text}), {true, true});
  ASSERT_TRUE(both);
  // The requested sections are taken out of the text, so the stored note ends with its open
  // threads.
  EXPECT_TRUE(both->text.ends_with("## Open threads\n- Appraisal"));
  ASSERT_EQ(both->memory_observations.size(), 1u);
  EXPECT_EQ(both->memory_observations[0].find("type")->as_string()->view(), "institution_fact");
  ASSERT_EQ(both->recurring_requests.size(), 1u);
  EXPECT_EQ(both->recurring_requests[0].find("slug")->as_string()->view(), "rate-check");

  // A heading line inside a section empties it; a requested section that is missing has none.
  const auto headed = parse_carry_note_reply(
      reply({kNote + "## Memory observations\n# x\n{\"type\":\"a\"}\n"}), {true, true});
  ASSERT_TRUE(headed);
  EXPECT_TRUE(headed->memory_observations.empty());
  EXPECT_TRUE(headed->recurring_requests.empty());
}

// ---- the writer, on a real session file, against a fake model provider

class CarryNoteTest : public chat_host::testing::ModelHostTest {
 protected:
  std::string session_id = "0b5a1f0e-3c2d-4e6f-8a9b-1c2d3e4f5a6b";
  // Optional because it can be opened only in SetUp, once the base class has made the kit.
  std::optional<notebook_file::NotebookDb> db;
  // Variables for the writer alone. A test can shorten the time limit here without changing the
  // environment of the process.
  platform::MapEnvironment environment;

  void SetUp() override {
    // Has to run first, since the chats directory used below comes from the kit.
    ModelHostTest::SetUp();
    std::filesystem::create_directories(kit->chats_dir());
    db.emplace(
        notebook_file::NotebookDb::open(kit->chats_dir() / (session_id + ".norvanb"), kit->env()));
    db->insert_notebook_meta({session_id, "Chat", "staging", 0, 0, 0, "2026-03-01T00:00:00.000Z",
                              "2026-03-01T00:00:00.000Z"});
    anthropic_at_fake();
  }

  // Appends through the chat service, so the row gets what a real message would. A mode is passed
  // only for voice rows.
  std::string say(std::string_view role, std::string_view text, uint64_t turn,
                  std::optional<std::string> mode = std::nullopt) {
    chat_service::NewRow row;
    row.role = std::string(role);
    row.text = std::string(text);
    row.turn = turn;
    row.mode = std::move(mode);
    return chat_service::append_row_with_extras(*db, session_id, row, platform::default_env());
  }
  // Options that let the writer call a model. Without them, close makes no request and files a
  // clip.
  CarryNoteOptions lane() {
    CarryNoteOptions options;
    options.session_id = session_id;
    options.kit = kit.get();
    return options;
  }
  // Runs the whole writer once and returns the boundary that ends the episode, whether that is new
  // or already there.
  ChatMessage close(CarryNoteMode mode = CarryNoteMode::Chat,
                    std::optional<CarryNoteOptions> options = std::nullopt) {
    return write_carry_note(*db, session_id, CarryNoteReason::User, mode, options, std::nullopt,
                            platform::default_env(), environment);
  }
  // Reads the file again, so tests see what was stored and not just what the writer returned.
  std::vector<ChatMessage> boundaries() {
    std::vector<ChatMessage> found;
    for (const ChatMessage& row : chat_service::load_transcript(*db, session_id).messages) {
      if (row.is_boundary()) found.push_back(row);
    }
    return found;
  }
};

// The smallest reply that passes the parser: all three headings, in order. The text given is
// placed under the first one.
std::string model_note_reply(std::string_view note) {
  return chat_host::testing::anthropic_reply(
      std::string("## Facts established\n- ") + std::string(note) +
      "\n## User preferences\n- Brief\n## Open threads\n- None");
}

TEST_F(CarryNoteTest, ModelNoteBecomesTheBoundary) {
  say("user", "Compare rates", 0);
  say("assistant", "6.1% beats 6.4%", 0);
  // The reply contains "&lt;" and the stored summary below has "<", so the writer undoes the
  // escaping that was used for the transcript.
  server.push(inference::testing::json_reply(
      200, chat_host::testing::anthropic_reply("## Facts established\n- 6.1% &lt; 6.4%\n"
                                               "## User preferences\n- Brief\n"
                                               "## Open threads\n- None")));
  const ChatMessage boundary = close(CarryNoteMode::Chat, lane());
  EXPECT_EQ(boundary.summary_kind, "model");
  EXPECT_EQ(boundary.summary,
            "## Facts established\n- 6.1% < 6.4%\n## User preferences\n"
            "- Brief\n## Open threads\n- None");
  EXPECT_EQ(boundary.reason, "user");
  EXPECT_EQ(boundary.mode, "chat");
  EXPECT_EQ(boundary.turn, 2);
  const std::vector<ChatMessage> stored = boundaries();
  // What the writer returned must be what is in the file, with the same id and summary.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].summary, boundary.summary);
  EXPECT_EQ(stored[0].id, boundary.id);
  // The default lane's model, and the call metered for the session.
  const json::Value body = json::parse(server.requests().at(0).body);
  EXPECT_EQ(body.find("model")->as_string()->view(), "claude-haiku-5-5");
  const auto calls = db->select_llm_calls_of_notebook(session_id);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].source, "chat");

  // Nothing new: the stream already ends with that boundary.
  EXPECT_EQ(close(CarryNoteMode::Chat, lane()).id, boundary.id);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(CarryNoteTest, ClipsWithoutAModelNote) {
  // A setting of blanks counts as not set, so the default applies. A real name is used without the
  // spaces around it.
  set_state("chatCarryNoteModel", "   ");
  EXPECT_EQ(carry_note_model(*kit), "claude-haiku-5-5");
  set_state("chatCarryNoteModel", " custom-model ");
  EXPECT_EQ(carry_note_model(*kit), "custom-model");

  say("user", "First question", 0);
  // No options: no request at all.
  const ChatMessage first = close();
  EXPECT_EQ(first.summary, "- User: First question");
  EXPECT_EQ(first.summary_kind, "clipped");

  // A reply that is not a note: the clip joins the previous clip.
  say("user", "Second question", 2);
  // "Sure." has none of the headings, so the parser gives nothing and the writer falls back to a
  // clip. The earlier summary was a clip as well and is kept in front.
  server.push(inference::testing::json_reply(200, chat_host::testing::anthropic_reply("Sure.")));
  const ChatMessage second = close(CarryNoteMode::Chat, lane());
  EXPECT_EQ(second.summary,
            "- User: First question\n\nSince that note, unsummarized:\n"
            "- User: Second question");
  EXPECT_EQ(second.summary_kind, "clipped");
  EXPECT_EQ(server.request_count(), 1u);

  // An episode of attachments and blank texts keeps the previous note unchanged.
  chat_service::NewRow attachment;
  attachment.role = "user";
  attachment.turn = 4;
  attachment.extra_refs = {{"kind", "attachment"}, {"fileId", "f1"}};
  chat_service::append_row_with_extras(*db, session_id, attachment, platform::default_env());
  say("user", "   ", 5);
  const ChatMessage third = close(CarryNoteMode::Chat, lane());
  EXPECT_EQ(third.summary, second.summary);
  EXPECT_EQ(third.summary_kind, "clipped");
  // Still the one request from before: an episode with no text to show is closed without asking
  // the model.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(CarryNoteTest, VoiceEpisodeIsAClipOfItsOwnRows) {
  // A blank row outside the voice episode. It must not appear in the voice clip, and it is what
  // the chat close below finds.
  say("assistant", "  ", 0);
  say("user", "Spoken", 1, "voice");
  const ChatMessage boundary = close(CarryNoteMode::Voice, lane());
  EXPECT_EQ(boundary.mode, "voice");
  EXPECT_EQ(boundary.summary, "- User: Spoken");
  EXPECT_EQ(boundary.summary_kind, "clipped");
  // Voice episodes are clipped without a request even though the options would allow one.
  EXPECT_EQ(server.request_count(), 0u);
  // A chat episode without text and without an earlier note: a boundary without a summary.
  const ChatMessage chat = close(CarryNoteMode::Chat, lane());
  EXPECT_EQ(chat.mode, "chat");
  // The voice summary just written is not carried into the chat episode, which therefore has
  // neither summary nor kind.
  EXPECT_EQ(chat.summary, std::nullopt);
  EXPECT_EQ(chat.summary_kind, std::nullopt);
  EXPECT_EQ(boundaries().size(), 2u);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CarryNoteTest, RowsAndBoundariesWrittenDuringTheCall) {
  say("user", "Before", 0);
  // While the model writes its note, on a thread of its own, a message arrives.
  std::string thread_names;
  // Runs while close is still waiting for its answer. On Linux the thread names can be read from
  // /proc/self/task. They are limited to 15 characters, which "chat-carry-note" just fills.
  server.set_responder([&](const inference::testing::RecordedRequest&) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      thread_names += name + ",";
    }
    // The request has already been sent, so the model's note cannot cover this row. The writer has
    // to find it afterwards and add it below the note.
    say("user", "During", 1);
    return inference::testing::json_reply(200, model_note_reply("Noted"));
  });
  const ChatMessage boundary = close(CarryNoteMode::Chat, lane());
  EXPECT_EQ(boundary.summary_kind, "model");
  EXPECT_NE(thread_names.find("chat-carry-note,"), std::string::npos) << thread_names;
  EXPECT_TRUE(
      boundary.summary->ends_with("- None\n\nSince that note, unsummarized:\n- User: During"))
      << *boundary.summary;

  // Another closer writes its boundary meanwhile: that one is answered, none is added.
  say("user", "Later", 3);
  std::string other;
  server.set_responder([&](const inference::testing::RecordedRequest&) {
    // This inner close has no options, so it files its clip at once and does not call the server
    // again from inside a reply.
    other = close().id;
    return inference::testing::json_reply(200, model_note_reply("Late"));
  });
  EXPECT_EQ(close(CarryNoteMode::Chat, lane()).id, other);
  // One boundary from the first close and one from the inner close. The late note of the outer
  // call is discarded.
  EXPECT_EQ(boundaries().size(), 2u);
}

TEST_F(CarryNoteTest, SlowReplyTimesOutOnItsOwnThread) {
  say("user", "Question", 0);
  inference::testing::FakeReply slow =
      inference::testing::json_reply(200, model_note_reply("Too late"));
  // The reply takes four seconds against a limit of one, a margin wide enough for a slow machine.
  slow.headers_delay = std::chrono::milliseconds(4000);
  server.push(slow);
  environment.set(std::string(kCarryNoteLimitVariable), "1");
  // Taken before the call, so that only log lines written from here on are searched.
  const long log_start = chat_host::testing::log_offset();
  const ChatMessage boundary = close(CarryNoteMode::Chat, lane());
  EXPECT_EQ(boundary.summary, "- User: Question");
  EXPECT_EQ(boundary.summary_kind, "clipped");
  EXPECT_NE(
      chat_host::testing::log_since(log_start).find("carry note: call failed: no reply within 1s"),
      std::string::npos);
  // A call that timed out is still metered, with its error and the limit of 1,000 ms as its
  // latency rather than the 4,000 the server took.
  const auto calls = db->select_llm_calls_of_notebook(session_id);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].error, "no reply within 1s");
  EXPECT_EQ(calls[0].latency_ms, 1000);
}

TEST_F(CarryNoteTest, TheChatServiceFreshStartWritesThroughTheKitsWriter) {
  say("user", "Hello", 0);
  // The notebook has to opt in through its metadata before an idle chat is closed automatically.
  db->update_notebook_meta_metadata({{"norva.chat.autoCompact", "true"}},
                                    "2026-03-01T00:00:00.000Z");
  // A clock 13 hours ahead. The row was stamped with the real time, so the chat looks idle for
  // that long without any waiting.
  platform::ManualEnv later(std::chrono::system_clock::now() + std::chrono::hours(13));
  // With no writer installed the fresh start throws. The same call succeeds after the install and
  // still finds "Hello", so the failed attempt did not close the episode.
  EXPECT_THROW(chat_service::maybe_auto_compact(
                   *db, session_id, chat_service::kit_carry_note_inputs(*kit, 1), later),
               sdk::SdkError);
  install_kit_carry_note_writer(*kit);
  const auto boundary = chat_service::maybe_auto_compact(
      *db, session_id, chat_service::kit_carry_note_inputs(*kit, 1), later);
  ASSERT_TRUE(boundary);
  EXPECT_EQ(boundary->reason, "idle");
  // No reply was queued on the fake server, and the summary is the plain clip of the message.
  EXPECT_EQ(boundary->summary, "- User: Hello");
  EXPECT_EQ(boundary->mode, "chat");
}

}  // namespace
}  // namespace norva::chat_sessions
