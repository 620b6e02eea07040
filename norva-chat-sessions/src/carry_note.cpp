/*
 * Closes an episode of a transcript: write_carry_note loads the rows after the last boundary, has
 * summarize_episode make the note, then loads the rows again inside a write transaction and
 * inserts the boundary row. The slow model call lies between the two loads, so the second one has
 * to settle with whatever changed meanwhile. model_note builds one of three request shapes, runs
 * it through carry_note_thread, and answers nothing on a failure, which makes summarize_episode
 * file the clip. The two option builders choose the shape, from session metadata or from a turn's
 * binding, and the installed writer picks between them.
 */
#include "norva-chat-sessions/src/carry_note.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "norva-chat-service/src/agents/model_choice.hpp"
#include "norva-chat-service/src/agents/turn_counting.hpp"
#include "norva-chat-service/src/messages/turn_messages.hpp"
#include "norva-chat-sessions/src/trim.hpp"
#include "norva-inference-service/src/service.hpp"
#include "norva-json/src/text.hpp"
#include "norva-memory-service/src/tally.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-notebooks/src/usage_meter.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_sessions {

namespace {

using chat_service::ChatMessage;
using chat_service::TranscriptPage;
using notebook_file::NotebookDb;
using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_chat_sessions";
constexpr std::string_view kXaiModel = "grok-4.7";
// A session whose agent key has this value gets no agent_key in its options, so model_note does
// not ask for recurring requests.
constexpr std::string_view kGroupRecipeAgent = "profile:group-recipe-v2";
constexpr std::string_view kAgentKeyKey = "norva.chat.agentKey";

// The filter goes to both transcript loads of write_carry_note, which must look at the same
// stream. The return after the switch is reached only by a value outside the enumerators.
std::optional<bool> voice_filter(CarryNoteMode mode) {
  switch (mode) {
    case CarryNoteMode::Chat: return false;
    case CarryNoteMode::Voice: return true;
    case CarryNoteMode::Both: return std::nullopt;
  }
  return std::nullopt;
}

// The rows after the last boundary (all of them without one), and that boundary.
std::span<const ChatMessage> episode_rows(const TranscriptPage& page,
                                          const ChatMessage** last_boundary) {
  *last_boundary = chat_service::last_boundary_row(page);
  if (*last_boundary == nullptr) return page.messages;
  // The boundary pointer points into page.messages, so its distance from data() is its index: a
  // boundary at index 4 of 5 rows gives from = 5, an empty span. The span and the pointer both
  // borrow the page, which must outlive them.
  const auto from = static_cast<size_t>(*last_boundary - page.messages.data()) + 1;
  return std::span<const ChatMessage>(page.messages).subspan(from);
}

std::chrono::seconds time_limit(const platform::Environment& environment) {
  const std::optional<std::string> text = environment.get_nonempty(kCarryNoteLimitVariable);
  uint32_t seconds = 0;
  if (text) {
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    // The whole text has to be a number above zero: "90" gives 90 s, while "90s", "+90", "0" and a
    // number too large for 32 bits all fall through to the default.
    if (error == std::errc() && end == text->data() + text->size() && seconds > 0) {
      return std::chrono::seconds(seconds);
    }
  }
  return kCarryNoteTimeLimit;
}

// The model's note for the episode, or none when the clip is to be filed (the reason logged).
std::optional<CarryNote> model_note(const CarryNoteOptions& options,
                                    const std::optional<CarryNote>& previous,
                                    std::span<const ChatMessage> rows,
                                    const platform::Environment& environment) {
  const std::string& session = options.session_id;
  sdk::NorvaKit& kit = *options.kit;
  // The memory sections are asked only when the institution memory takes their entries.
  NoteSections sections;
  // The same flags shape the request and later the parsing of its reply, so a section that was not
  // asked for is not read either.
  sections.memory_observations = options.memory && memory::memory_enabled_for_chat(kit);
  sections.recurring_requests =
      options.agent_key.has_value() && chat_service::memory_allows_chat_mode(kit);
  const std::optional<std::string> previous_text =
      previous ? std::optional(previous->text) : std::nullopt;

  inference::CompleteRequest request;
  // Three shapes: without a model choice the provider stays open and the setting names the model;
  // a choice without history sends the rendered transcript to xAI; a choice with history repeats
  // the conversation's own request and adds the note's instructions to it.
  if (!options.model_choice) {
    request =
        carry_note_transcript(std::nullopt, carry_note_model(kit), previous_text, rows, sections);
  } else if (!options.model_choice->history) {
    request = carry_note_transcript(inference::InferenceProviderId::Xai,
                                    options.model_choice->model_id, previous_text, rows, sections);
  } else {
    const CarryNoteHistory& history = *options.model_choice->history;
    CarryNoteHistoryMessages messages;
    try {
      // An empty function is turned into an exception with a readable reason, so it takes the same
      // logged way out as a failure while the messages are built.
      if (!history.turn_messages) throw std::runtime_error("no conversation history");
      messages = history.turn_messages();
    } catch (const std::exception& e) {
      sdk::log_warn(kLogTarget, "carry note: history: {} session={}", e.what(), session);
      return std::nullopt;
    }
    // Rows that are not user messages with text give no line. Each line carries its turn number as
    // n, which the "turns" members of the memory sections refer to.
    std::vector<std::string> user_turns;
    for (const ChatMessage& row : rows) {
      if (std::optional<std::string> line = render_user_turn(row)) user_turns.push_back(*line);
    }
    request = chat::carry_note_call(options.model_choice->model_id, history.prompt,
                                    messages.extra_system, std::move(messages.messages), session,
                                    std::move(user_turns), carry_note_instructions(sections));
  }

  std::optional<inference::InferenceRegistry> registry;
  try {
    // The shared_ptr is built on an empty owner, so it points at the kit without owning it and
    // never deletes it. The kit must therefore outlive the registry and the meter.
    registry.emplace(
        inference_service::InferenceService::for_kit(kit).registry(notebooks::new_usage_meter(
            std::shared_ptr<sdk::NorvaKit>(std::shared_ptr<void>(), &kit), session, "chat")));
  } catch (const SdkError& e) {
    // A poisoned state lock files the clip without a log line; the other failures are logged.
    if (e.kind() == SdkErrorKind::PoisonedLock) return std::nullopt;
    sdk::log_warn(kLogTarget, "carry note: options: {} session={}", e.what(), session);
    return std::nullopt;
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "carry note: options: {} session={}", e.what(), session);
    return std::nullopt;
  }

  const inference::InferenceProviderId provider =
      request.provider.value_or(registry->default_provider());
  // Local is accepted without asking the registry. Any other provider must be present in it, or no
  // thread is started at all.
  if (provider != inference::InferenceProviderId::Local && !registry->has_provider(provider)) {
    sdk::log_info(kLogTarget,
                  "carry note: lane not configured; filing the clip provider={} session={}",
                  inference::provider_name(provider), session);
    return std::nullopt;
  }

  auto outcome =
      carry_note_thread(std::move(request), provider, *registry, time_limit(environment));
  if (const auto* error = std::get_if<std::string>(&outcome)) {
    sdk::log_warn(kLogTarget, "carry note: call failed: {} session={}", *error, session);
    return std::nullopt;
  }
  const inference::InferenceResponse& reply = std::get<inference::InferenceResponse>(outcome);
  // Parsing gets the flags the request was built with; with others, a section that was asked for
  // would count as a foreign heading and cost the whole note.
  std::optional<CarryNote> note = parse_carry_note_reply(reply, sections);
  if (!note) {
    sdk::log_warn(kLogTarget, "carry note: reply is not a note; filing the clip stop={} session={}",
                  reply.stop_reason.value_or("none"), session);
    return std::nullopt;
  }
  // The model reads escaped text and may answer in kind. Unescaping comes before the length check,
  // so "&amp;" counts as one character and not five. Only the note text is treated so; the memory
  // entries stay as parsed.
  note->text = unescape_note_text(note->text);
  // A note over the cap is refused, not cut: its end holds the open threads, which a cut would
  // lose first.
  if (json::char_count(note->text) > kCarryNoteMaxChars) {
    sdk::log_warn(kLogTarget, "carry note: reply over the cap; filing the clip session={}",
                  session);
    return std::nullopt;
  }
  return note;
}

// The boundary's refs, in their stored order.
std::vector<notebook_file::NewArtifactRef> boundary_refs(const ChatMessage& boundary,
                                                         std::optional<uint64_t> occupancy) {
  // Needs a reason on the boundary, and a summary_kind whenever there is a summary, since both are
  // dereferenced unchecked; write_carry_note sets summary and kind together.
  std::vector<notebook_file::NewArtifactRef> refs;
  refs.push_back({"kind", "boundary"});
  refs.push_back({"role", "system"});
  refs.push_back({"turn", std::to_string(boundary.turn)});
  refs.push_back({"reason", *boundary.reason});
  if (boundary.summary) {
    refs.push_back({"summary", *boundary.summary});
    refs.push_back({"summaryKind", *boundary.summary_kind});
  }
  if (occupancy) refs.push_back({"occupancy", std::to_string(*occupancy)});
  if (boundary.mode) refs.push_back({"mode", *boundary.mode});
  return refs;
}

}  // namespace

std::optional<CarryNoteOptions> session_carry_note_options(
    sdk::NorvaKit& kit, std::string_view session_id, const notebook_file::NotebookMetadata& meta) {
  const auto vendor = meta.find(std::string(chat_service::kVendorKey));
  if (vendor == meta.end()) return std::nullopt;
  CarryNoteOptions options;
  if (vendor->second == "xai") {
    // No history is given here, so model_note sends the rendered transcript and not the
    // conversation's own messages.
    options.model_choice = CarryNoteModelChoice{std::string(kXaiModel)};
  } else if (vendor->second != "default") {
    return std::nullopt;
  }
  options.session_id = std::string(session_id);
  options.memory = true;
  options.kit = &kit;
  const auto agent = meta.find(std::string(kAgentKeyKey));
  if (agent != meta.end() && !agent->second.empty() && agent->second != kGroupRecipeAgent) {
    options.agent_key = agent->second;
  }
  return options;
}

std::optional<CarryNoteOptions> turn_carry_note_options(sdk::NorvaKit& kit, NotebookDb& session,
                                                        std::string_view session_id,
                                                        const chat_service::TurnNoteRequest& turn) {
  if (!turn.binding) return std::nullopt;
  const chat_service::ModelBinding& binding = *turn.binding;
  CarryNoteOptions options;
  options.session_id = std::string(session_id);
  options.memory = true;
  options.kit = &kit;
  options.agent_key = binding.agent_key;
  // Without a bound model the binding's request shape is left unused, and the note goes to the
  // default lane.
  if (!binding.spec.model) return options;
  std::optional<CarryNoteHistory> history;
  if (const std::optional<chat_service::RequestShape>& shape = binding.spec.request_shape) {
    history.emplace();
    history->prompt = chat::ChatPrompt{shape->system_prompt, shape->tools};
    // The function runs later, inside model_note. It copies the id, because the view may not live
    // that long, but holds the session and the kit by reference, so both must still be alive then.
    history->turn_messages = [&session, &kit, id = std::string(session_id),
                              page_images = turn.page_images] {
      chat_service::TurnMessages built =
          chat_service::build_turn_messages(session, id, page_images, {.env = kit.env()});
      return CarryNoteHistoryMessages{std::move(built.messages), std::move(built.carry_note_text)};
    };
  }
  options.model_choice = CarryNoteModelChoice(*binding.spec.model, std::move(history));
  return options;
}

std::string carry_note_model(sdk::NorvaKit& kit) {
  try {
    // The probe stands before the store is touched, so a poisoned lock ends in the catch below and
    // gives the default model.
    sdk::probe_sdk_state_lock(kit.state);
    runtime_state::RuntimeStateStore* store = kit.stores().runtime_state.get();
    if (store == nullptr) return std::string(kDefaultCarryNoteModel);
    const std::optional<std::string> value = store->get_runtime_state_value(kCarryNoteModelKey);
    if (value && !json::is_blank(*value)) return std::string(json::trim_unicode(*value));
  } catch (const std::exception&) {
    // an unreadable setting or a poisoned lock gives the default
  }
  return std::string(kDefaultCarryNoteModel);
}

CarryNote summarize_episode(const std::optional<CarryNoteOptions>& options,
                            const std::optional<CarryNote>& previous,
                            std::span<const ChatMessage> rows,
                            const platform::Environment& environment) {
  // The earlier note without its memory entries, which are not handed on a second time. One over
  // the cap loses its oldest lines here; a shorter one passes unchanged.
  std::optional<CarryNote> kept;
  if (previous) {
    kept =
        CarryNote{clip_tail_lines(previous->text, kCarryNoteMaxChars), {}, {}, previous->clipped};
  }
  // The clip is rendered before any model is asked, for it also tells whether there is anything to
  // note: an episode of attachments and blank rows alone gives an empty clip and costs no call.
  const std::string clip = render_episode_clip(rows);
  if (clip.empty()) return kept.value_or(CarryNote{});
  if (options && options->kit != nullptr) {
    if (std::optional<CarryNote> note = model_note(*options, kept, rows, environment)) {
      return std::move(*note);
    }
  }
  return file_clip(kept, clip);
}

std::variant<inference::InferenceResponse, std::string> carry_note_thread(
    inference::CompleteRequest request, inference::InferenceProviderId provider,
    const inference::InferenceRegistry& registry, std::chrono::seconds limit) {
  // Pins the provider the caller has checked, so the call cannot resolve to another one.
  request.provider = provider;
  // The thread uses these locals, the request and the registry by reference. Once it has started,
  // no path may leave this function before the join.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::variant<inference::InferenceResponse, std::string> outcome = std::string();
  std::stop_source stop;

  std::thread thread;
  try {
    thread = std::thread([&] {
      // The name comes from a literal, so data() ends in a zero byte. Linux allows 15 bytes for a
      // thread name and "chat-carry-note" has exactly 15; a longer one would be refused and the
      // thread left without it.
      pthread_setname_np(pthread_self(), kCarryNoteThreadName.data());
      std::variant<inference::InferenceResponse, std::string> result;
      // An exception that left the thread function would end the process, so each one becomes an
      // error text.
      try {
        result = inference::complete_gated_with_retry(registry, request, stop.get_token());
      } catch (const inference::InferenceError& e) {
        result = std::string(e.what());
      } catch (const inference::InferenceCancelled& e) {
        result = std::string(e.what());
      } catch (...) {
        result = std::string("note thread panicked");
      }
      // The lock is taken only once the result is there. Held during the call, it would keep the
      // waiter from waking at the limit, because wait_for must take the mutex again before it
      // returns.
      const std::lock_guard lock(mutex);
      outcome = std::move(result);
      done = true;
      finished.notify_all();
    });
  } catch (const std::system_error& e) {
    return std::string("note thread: ") + e.what();
  }

  bool in_time = false;
  {
    // The predicate covers a call that ended before the wait began, as well as spurious wakeups.
    std::unique_lock lock(mutex);
    in_time = finished.wait_for(lock, limit, [&] { return done; });
  }
  // Cancelling only asks: the join still waits until the call notices the token, so this function
  // can take longer than the limit. A reply that comes in during that time is dropped and the
  // timeout is reported.
  if (!in_time) stop.request_stop();
  thread.join();
  if (in_time) return outcome;

  const std::string error = fmt::format("no reply within {}s", limit.count());
  if (inference::InferenceObserver* observer = registry.observer().get()) {
    inference::InferenceCallRecord record;
    record.model = request.model;
    record.log_label = request.log_label;
    record.error = error;
    // The limit itself, not a measured time: 60 s is recorded as 60000.
    record.elapsed_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    record.provider = provider;
    try {
      observer->after_call(record);
    } catch (const std::exception&) {
      // the meter logs its own failures
    }
  }
  return error;
}

ChatMessage write_carry_note(NotebookDb& session, std::string_view session_id,
                             CarryNoteReason reason, CarryNoteMode mode,
                             const std::optional<CarryNoteOptions>& options,
                             std::optional<uint64_t> episodes_kept, platform::Env& env,
                             const platform::Environment& environment) {
  const std::optional<bool> filter = voice_filter(mode);
  chat_service::FreshStartRows loaded = chat_service::fresh_start_rows(session, session_id, filter);
  // A stream that is already closed answers its boundary at once: nothing is written, trimmed or
  // tallied.
  if (auto* closed = std::get_if<ChatMessage>(&loaded)) return std::move(*closed);
  const TranscriptPage& page = std::get<TranscriptPage>(loaded);

  const ChatMessage* opening = nullptr;
  const std::span<const ChatMessage> rows = episode_rows(page, &opening);
  // The id is copied because the second load makes new rows, in which only ids can be compared,
  // not addresses.
  const std::optional<std::string> opening_id = opening ? std::optional(opening->id) : std::nullopt;

  CarryNote note;
  // A voice episode asks no model and takes nothing over from the note before it; its note is the
  // clip of its own rows.
  if (mode == CarryNoteMode::Voice) {
    note.text = render_episode_clip(rows);
    note.clipped = true;
  } else {
    std::optional<CarryNote> previous;
    if (opening != nullptr && opening->summary) {
      // Anything but "model" counts as clipped, a missing kind included. file_clip uses this to
      // decide which end of the old note may be cut.
      previous = CarryNote{*opening->summary, {}, {}, opening->summary_kind != "model"};
    }
    note = summarize_episode(options, previous, rows, environment);
  }
  // The ids the note covers. Rows of the second load that are not among them arrived during the
  // model call.
  std::set<std::string> summarized;
  for (const ChatMessage& row : rows) summarized.insert(row.id);

  ChatMessage boundary;
  bool written = false;
  // The checks are repeated under the write transaction, since another closer may have finished
  // during the model call. Each way out sets boundary, but only the insert sets written.
  session.write([&](NotebookDb& scope) {
    chat_service::FreshStartRows reloaded =
        chat_service::fresh_start_rows(scope, session_id, filter);
    if (auto* closed = std::get_if<ChatMessage>(&reloaded)) {
      boundary = std::move(*closed);
      return;
    }
    const TranscriptPage& now = std::get<TranscriptPage>(reloaded);
    const ChatMessage* last = nullptr;
    const std::span<const ChatMessage> current = episode_rows(now, &last);
    // Without an opening boundary opening_id is empty and differs from every id, so any boundary
    // found now belongs to another closer.
    if (last != nullptr && last->id != opening_id) {
      boundary = *last;  // another closer's boundary
      return;
    }
    std::vector<ChatMessage> arrived;
    for (const ChatMessage& row : current) {
      if (!summarized.contains(row.id)) arrived.push_back(row);
    }
    if (!arrived.empty()) note = append_unsummarized(std::move(note), arrived);

    std::optional<uint64_t> occupancy;
    // Searches the whole page backwards, not just the closing episode, for the newest row that has
    // a context size; without one the ref is left out.
    for (auto at = now.messages.rbegin(); at != now.messages.rend(); ++at) {
      if (at->usage && at->usage->context_tokens) {
        occupancy = at->usage->context_tokens;
        break;
      }
    }
    boundary.id = env.new_uuid();
    // next_turn is unsigned and the row's turn signed, so the value is capped before the cast and
    // cannot turn negative.
    boundary.turn = static_cast<int64_t>(
        std::min<uint64_t>(now.next_turn, std::numeric_limits<int64_t>::max()));
    boundary.role = "system";
    boundary.created_at = platform::format_utc_millis(env.now());
    boundary.kind = "boundary";
    boundary.reason = std::string(chat_service::fresh_start_reason_name(reason));
    if (mode != CarryNoteMode::Both) boundary.mode = mode == CarryNoteMode::Chat ? "chat" : "voice";
    // An empty note leaves both summary fields unset, so the boundary gets neither ref and the
    // next closing finds no previous note.
    if (!note.text.empty()) {
      boundary.summary = note.text;
      boundary.summary_kind = note.clipped ? "clipped" : "model";
    }

    notebook_file::NewArtifact artifact;
    artifact.row.id = boundary.id;
    artifact.row.notebook_id = std::string(session_id);
    artifact.row.provenance = "system";
    artifact.row.artifact_type = std::string(chat_service::kChatMessageType);
    artifact.row.mime_type = "text/plain";
    artifact.row.created_at = boundary.created_at;
    const std::vector<notebook_file::NewArtifactRef> refs = boundary_refs(boundary, occupancy);
    artifact.refs = refs;
    scope.insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
    written = true;
  });
  // Follows only an insert made by this call; a closer that yielded leaves trimming and tallying
  // to the one that wrote. The tally gets the rows of the first load, not those that arrived
  // later.
  if (written) {
    auto_trim_episodes(session, session_id, episodes_kept);
    std::optional<memory::SessionMemory> memory;
    if (options && options->kit != nullptr) {
      memory = memory::SessionMemory{options->kit, options->agent_key};
    }
    memory::tally_requests(memory, session_id, rows,
                           {note.memory_observations, note.recurring_requests});
  }
  return boundary;
}

void install_kit_carry_note_writer(const sdk::NorvaKit& kit) {
  // The installed writer keeps this raw pointer, so the kit must outlive it. The writer also
  // changes the kit's state through it, which is valid only for a kit that was not itself created
  // const.
  sdk::NorvaKit* owner = &const_cast<sdk::NorvaKit&>(kit);
  chat_service::install_carry_note_writer(
      kit, [owner](NotebookDb& session, std::string_view session_id, CarryNoteReason reason,
                   bool voice_only, std::optional<uint64_t> episodes_kept,
                   const chat_service::TurnNoteRequest* turn) {
        std::optional<CarryNoteOptions> options;
        if (reason != CarryNoteReason::Vendor) {
          // A turn's own binding wins over the metadata, which is read only when there is no turn.
          options = turn != nullptr
                        ? turn_carry_note_options(*owner, session, session_id, *turn)
                        : session_carry_note_options(*owner, session_id,
                                                     session.select_notebook_meta_metadata());
        }
        // Voice episodes get their options too: no model is asked, but the tally takes the agent
        // key from them.
        return write_carry_note(session, session_id, reason,
                                voice_only ? CarryNoteMode::Voice : CarryNoteMode::Chat, options,
                                episodes_kept, owner->env());
      });
}

}  // namespace norva::chat_sessions
