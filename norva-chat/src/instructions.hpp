// The fixed instruction texts the chat engine puts in front of the model: tool descriptions of its
// own, nudges, reminders, retry requests, repeated-call refusals and notices, and the carry-note
// request. Kept in one place so their wording can be reviewed together. Each is one piece of a
// message that the engine assembles around the values it names (a tool name, a number, ...).
#pragma once

#include <string_view>

namespace norva::chat::instructions {

// The description of the "submit_verdicts" definition.
inline constexpr std::string_view kSubmitVerdictsDescription =
    "Submit the final structured answer. Call this exactly once, when the work is done, "
    "with every field of the schema filled from what you found, without prose.";

// The result of a tool call whose input was cut off at the output limit: first piece, the limit
// in tokens, second piece; then, for "submit_verdicts", the extra sentence.
inline constexpr std::string_view kTruncatedInputBefore =
    "This tool call was not run: its input was cut off at the output-token limit (";
inline constexpr std::string_view kTruncatedInputAfter =
    " tokens). Send a smaller input, splitting the work over several calls if needed.";
inline constexpr std::string_view kTruncatedVerdicts =
    " Keep each verdict short so that the whole submission fits in one call.";

// The step-mode nudge: first text, then the second text (or "call the submit_verdicts tool with
// every slot filled" when that tool is offered), then the closing character.
inline constexpr std::string_view kNudgeLead =
    "You answered in prose while tools are still available. Before you finish, ";
inline constexpr std::string_view kNudgeUseTools = "use the tools to check and complete the work";
inline constexpr std::string_view kNudgeClose = ".";

// The reminder to call "submit_verdicts": text, the tool's name, text.
inline constexpr std::string_view kVerdictReminderLead = "Your answer was not recorded. Call the ";
inline constexpr std::string_view kVerdictReminderTail =
    " tool now with every field filled; a prose answer is not accepted for this task.";

// The request after a blank answer.
inline constexpr std::string_view kBlankAnswerRetry =
    "Your last reply was empty. Answer the question now in plain text, without calling tools.";

// The structured-final call: after a long prose answer (the transcript is replaced), after a
// short one, and after an answer set aside by a nudge.
inline constexpr std::string_view kStructuredFromAnswer =
    "Restate the answer above as JSON that follows the required schema exactly.";
inline constexpr std::string_view kStructuredFromShort =
    "Give your final answer now as JSON that follows the required schema exactly.";
inline constexpr std::string_view kStructuredFromPending =
    "Give your final answer now as JSON that follows the required schema exactly, using what you "
    "found and the answer you gave before.";

// The refusal of an identical repeated call: text, tool name, text, ordinal ("third", "4th"),
// text.
inline constexpr std::string_view kRepeatCallLead = "Refused: you've now called ";
inline constexpr std::string_view kRepeatCallMiddle =
    " twice with the same input; this would be the ";
inline constexpr std::string_view kRepeatCallTail =
    " identical call within two minutes. Use the results you already have, change the "
    "input if you need something different, or tell the user what you found and what is "
    "still missing from the answer.";

// The refusal after repeated failures: text, tool name, text.
inline constexpr std::string_view kFailedToolLead = "Refused: `";
inline constexpr std::string_view kFailedToolTail =
    "` failed twice in a row in this chat. Do not call it again for now; tell the user "
    "what failed and carry on with the other tools, or with what you already know from its "
    "results.";

// The notice added to the second consecutive failure: "`", the tool name, text.
inline constexpr std::string_view kFailedToolNotice =
    "` has now failed twice in a row. It will refuse further calls for a while: do not "
    "retry it with the same approach or input; explain the failure to the user or reach "
    "the goal with another tool instead.";

// The carry note: the request, and the lead of the earlier-lines section.
inline constexpr std::string_view kCarryNoteRequest =
    "This episode of the chat is closing. Write a short carry note that brings its "
    "substance into the next episode: the facts established, the decisions taken, the open "
    "questions and any promises made. Leave out the greetings and anything the next "
    "episode does not need.";
inline constexpr std::string_view kCarryNoteLinesLead =
    "\n\nLines already carried over from earlier episodes, newest last:\n";

}  // namespace norva::chat::instructions
