#include "norva-chat-service/src/turn_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/agents/assistant_hooks.hpp"
#include "norva-chat-service/src/agents/chip_overlay.hpp"
#include "norva-chat-service/src/agents/directory.hpp"
#include "norva-chat-service/src/agents/model_choice.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/agents/turn_counting.hpp"
#include "norva-chat-service/src/chat_errors.hpp"
#include "norva-chat-service/src/interaction_log.hpp"
#include "norva-chat-service/src/messages/turn_messages.hpp"
#include "norva-chat-service/src/outbox.hpp"
#include "norva-chat-service/src/prompt/session_artifacts.hpp"
#include "norva-chat-service/src/prompt/system_prompt.hpp"
#include "norva-chat-service/src/session_settings.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-chat-service/src/turn_guards.hpp"
#include "norva-chat-service/src/turn_records.hpp"
#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-memory/src/pins.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_service {

namespace {

using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_chat_service::turn";
constexpr std::string_view kRecordsNotFiled = "chat: could not file the turn's records";
constexpr std::string_view kStoppedNote = "_[stopped by the user]_";
constexpr std::string_view kStoppedBeforeReply =
    "[stopped by the user before a response was produced]";
// How often the compaction wait looks at the cancel flag.
constexpr std::chrono::milliseconds kCompactionPoll{2};

std::optional<std::string> read_runtime_value(sdk::NorvaKit& kit, std::string_view key) {
  sdk::probe_sdk_state_lock(kit.state);
  runtime_state::RuntimeStateStore* store = kit.stores().runtime_state.get();
  if (store == nullptr) return std::nullopt;
  return store->get_runtime_state_value(key);
}

// The settings a turn reads, each read once for the whole turn (and the keys the turns before it
// read, at its start in one read of each store): the runtime-state values and the catalog's
// settings, as they were when the turn first read them, and as the turn itself writes them.
struct HeldSettings {
  std::unique_ptr<runtime_state::RuntimeStateStore::HeldValues> values;
  std::unique_ptr<catalog::CatalogStore::HeldSettings> catalog;
};

HeldSettings hold_settings(sdk::NorvaKit& kit) {
  HeldSettings held;
  if (runtime_state::RuntimeStateStore* store = kit.stores().runtime_state.get())
    held.values = store->hold_values();
  if (catalog::CatalogStore* store = kit.stores().catalog.get())
    held.catalog = store->hold_settings();
  return held;
}

// The session file left open by the kit's last turn that ended with a reply.
struct KeptSessionSlot {
  Mutex mutex;
  std::string session_id GUARDED_BY(mutex);
  std::optional<notebook_file::NotebookDb> session GUARDED_BY(mutex);
};

// The kept file when it is conversation `session_id`'s; any other is closed (outside the lock).
std::optional<notebook_file::NotebookDb> take_kept_session(sdk::NorvaKit& kit,
                                                           std::string_view session_id) {
  KeptSessionSlot& slot = kit.slot<KeptSessionSlot>();
  std::optional<notebook_file::NotebookDb> kept;
  bool same = false;
  {
    const MutexLock lock(slot.mutex);
    same = slot.session_id == session_id;
    kept = std::exchange(slot.session, std::nullopt);
  }
  if (!same) kept.reset();
  return kept;
}

void keep_session(sdk::NorvaKit& kit, std::string_view session_id,
                  notebook_file::NotebookDb session) {
  KeptSessionSlot& slot = kit.slot<KeptSessionSlot>();
  std::optional<notebook_file::NotebookDb> replaced;
  const MutexLock lock(slot.mutex);
  replaced = std::exchange(slot.session, std::move(session));
  slot.session_id = std::string(session_id);
}

// The session's notebook file.
notebook_file::NotebookDb open_session(sdk::NorvaKit& kit, std::string_view session_id) {
  return notebooks::resolve_notebook_ref(kit, session_id);
}

// The turn keeps the session file it opened first. Should that file have been deleted or
// replaced meanwhile, its last writes go where the session id leads now, as a fresh open finds
// it (or fail as that open fails).
bool reopen_if_moved(sdk::NorvaKit& kit, notebook_file::NotebookDb& session,
                     std::string_view session_id) {
  if (!session.file_moved()) return false;
  session = open_session(kit, session_id);
  return true;
}

// The agent's tools as the proposals' counting reads them: the input schema of each, by name,
// and the names of those that only a typed chat turn may use (never counted).
struct CountedTools {
  std::map<std::string, json::Value> schemas;
  std::set<std::string, std::less<>> typed_only;
};

// The calls of the turn as the proposals' counting reads them: each call of one of the agent's
// tools, with the inputs it was given that the tool's definition declares. A call of a name the
// agent has no tool of (the model's own invention) is not counted.
std::vector<CountedToolCall> proposal_tool_calls(const ToolCallRecorder& recorder,
                                                 const CountedTools& tools) {
  std::vector<CountedToolCall> calls;
  for (const RecordedToolCall& call : recorder.calls()) {
    const auto tool = tools.schemas.find(call.name);
    if (tool == tools.schemas.end()) continue;
    CountedToolCall counted{call.name, {}};
    const json::Value* declared = tool->second.find("properties");
    if (const json::Value::Object* input = call.input.as_object();
        input != nullptr && declared != nullptr) {
      for (const auto& member : *input) {
        if (declared->find(member.first) != nullptr) counted.inputs.push_back(member.first.str());
      }
    }
    calls.push_back(std::move(counted));
  }
  return calls;
}

std::optional<RowContext> row_context(const chat::ChatLoopOutcome& outcome, uint64_t reserve) {
  const chat::ChatUsage& last = outcome.last_round_usage;
  const int64_t tokens = last.input_tokens + last.cache_read_tokens + last.cache_create_tokens;
  if (tokens < 1) return std::nullopt;
  RowContext context{tokens, static_cast<int64_t>(reserve), std::nullopt};
  if (outcome.context_window) context.window = static_cast<int64_t>(*outcome.context_window);
  return context;
}

std::string assistant_row_text(const chat::ChatLoopOutcome& outcome) {
  if (!outcome.cancelled) return outcome.reply;
  if (json::is_blank(outcome.reply)) return std::string(kStoppedBeforeReply);
  return fmt::format("{}\n\n{}", outcome.reply, kStoppedNote);
}

// What a compaction's thread and the turn that may stop waiting for it share: whether the turn
// still waits, whether the compaction has ended, and how it failed. Whichever of the two comes
// second reports the failure of a compaction no turn waits for.
struct CompactionRun {
  Mutex mutex;
  bool abandoned GUARDED_BY(mutex) = false;
  bool finished GUARDED_BY(mutex) = false;
  std::string failure GUARDED_BY(mutex);
};

void log_abandoned_failure(std::string_view session_id, std::string_view failure) {
  sdk::log_warn(kLogTarget, "chat turn: compaction after cancel failed: {} session={}", failure,
                session_id);
}

// The compactions that cancelled turns stopped waiting for: each ends on its own thread, and the
// kit waits for those still running before it closes (they use its stores and its writer).
struct BackgroundCompactions {
  struct Running {
    std::thread thread;
    std::shared_ptr<CompactionRun> run;
  };
  Mutex mutex;
  std::vector<Running> running GUARDED_BY(mutex);

  void keep(std::thread thread, std::shared_ptr<CompactionRun> run) {
    std::vector<Running> ended;
    {
      const MutexLock lock(mutex);
      for (auto it = running.begin(); it != running.end();) {
        bool finished = false;
        {
          const MutexLock run_lock(it->run->mutex);
          finished = it->run->finished;
        }
        if (finished) {
          ended.push_back(std::move(*it));
          it = running.erase(it);
        } else {
          ++it;
        }
      }
      running.push_back(Running{std::move(thread), std::move(run)});
    }
    for (Running& done : ended) done.thread.join();
  }

  void kit_ending() noexcept {
    std::vector<Running> all;
    {
      const MutexLock lock(mutex);
      all = std::exchange(running, {});
    }
    for (Running& each : all) each.thread.join();
  }
};

// The automatic fresh start a turn may begin with, on a thread of its own and raced against
// the cancel flag. When the flag comes first the turn stops waiting and goes on with the
// session file opened anew; the compaction finishes by itself (its carry note takes in the
// rows the turn writes meanwhile, and its boundary follows them).
notebook_file::NotebookDb run_compaction(sdk::NorvaKit& kit, notebook_file::NotebookDb session,
                                         std::string_view session_id, CarryNoteInputs carry,
                                         const std::shared_ptr<chat::ChatCancel>& cancel) {
  auto run = std::make_shared<CompactionRun>();
  std::promise<notebook_file::NotebookDb> compacted;
  std::future<notebook_file::NotebookDb> done = compacted.get_future();
  std::thread worker([compacted = std::move(compacted), notebook = std::move(session), run,
                      carry = std::move(carry), &env = kit.env(),
                      id = std::string(session_id)]() mutable {
    std::string failure;
    try {
      maybe_auto_compact(notebook, id, carry, env);
      compacted.set_value(std::move(notebook));
    } catch (...) {
      failure = chat_error_text(std::current_exception());
      compacted.set_exception(std::current_exception());
    }
    bool report = false;
    {
      const MutexLock lock(run->mutex);
      run->finished = true;
      report = run->abandoned && !failure.empty();
      if (!report) run->failure = failure;
    }
    if (report) log_abandoned_failure(id, failure);
  });
  while (true) {
    if (cancel && cancel->is_cancelled()) break;
    if (done.wait_for(kCompactionPoll) == std::future_status::ready) {
      worker.join();
      return done.get();
    }
  }
  // The turn goes on with the flag set; what the compaction makes of it no longer matters here.
  std::string failure;
  {
    const MutexLock lock(run->mutex);
    run->abandoned = true;
    if (run->finished) failure = std::exchange(run->failure, {});
  }
  if (!failure.empty()) log_abandoned_failure(session_id, failure);
  kit.slot<BackgroundCompactions>().keep(std::move(worker), std::move(run));
  return open_session(kit, session_id);
}

// The usage records of the turn's model calls, kept in memory from the loop's start and written
// in the turn's closing transaction. Records that no committed write took are stored on their
// own when the turn ends, each as the meter stores a call, whatever way the turn ends.
struct TurnUsage {
  sdk::NorvaKit& kit;
  std::vector<notebooks::UsageRecord> records;
  bool filed = false;

  TurnUsage(sdk::NorvaKit& k, std::vector<notebooks::UsageRecord> kept)
      : kit(k), records(std::move(kept)) {}
  TurnUsage(const TurnUsage&) = delete;
  TurnUsage& operator=(const TurnUsage&) = delete;
  ~TurnUsage() {
    if (filed || records.empty()) return;
    try {
      notebooks::store_usage_records(kit, std::move(records));
    } catch (...) {
      // Storing logs its own failures; nothing is left to report.
    }
  }
  // Into the caller's write transaction; `filed` is the caller's to set once it has committed.
  void file_into(notebook_file::NotebookDb& scope) const {
    for (const notebooks::UsageRecord& record : records)
      notebooks::store_usage_record(scope, record);
  }
};

}  // namespace

std::optional<uint64_t> chat_episodes_kept(sdk::NorvaKit& kit) {
  std::optional<std::string> value;
  try {
    value = read_runtime_value(kit, kEpisodesKeptSetting);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value || value->empty()) return std::nullopt;
  uint64_t n = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(c - '0'), kMaxEpisodesKept + 1);
  }
  if (n < 1 || n > kMaxEpisodesKept) return std::nullopt;
  return n;
}

void close_kept_session(sdk::NorvaKit& kit, std::string_view session_id) {
  (void)take_kept_session(kit, session_id);
}

std::string persona_fingerprint(std::string_view system_prompt) {
  // An assistant's turns send the same prompt turn after turn: the last prompt hashed is kept
  // with its fingerprint, and the same bytes again are not hashed again.
  struct Last {
    Mutex mutex;
    std::string prompt GUARDED_BY(mutex);
    std::string fingerprint GUARDED_BY(mutex);
  };
  static NoDestructor<Last> kept;
  Last& last = *kept;
  {
    const MutexLock lock(last.mutex);
    if (!last.fingerprint.empty() && last.prompt == system_prompt) return last.fingerprint;
  }
  std::string fingerprint = crypto::sha256_hex(system_prompt).substr(0, 16);
  const MutexLock lock(last.mutex);
  last.prompt.assign(system_prompt);
  last.fingerprint = fingerprint;
  return fingerprint;
}

void note_chat_turn_time(platform::Env& env) { memory::note_chat_turn_started(env.now()); }

std::string assistant_display_name(sdk::NorvaKit& kit, std::string_view agent_key) {
  if (const std::optional<UserAssistant> assistant =
          agent_directory(kit)->find_user_assistant(kit, agent_key)) {
    return fmt::format("\"{}\"", json::trim_unicode(assistant->name));
  }
  try {
    std::vector<catalog::CatalogAgent> agents;
    {
      sdk::probe_sdk_state_lock(kit.state);
      if (catalog::CatalogStore* store = kit.stores().catalog.get()) {
        agents = store->list_active_agents();
      }
    }
    for (const catalog::CatalogAgent& agent : agents) {
      if (agent.agent_key != agent_key) continue;
      const std::string_view label = json::trim_unicode(agent.label);
      if (!label.empty()) return fmt::format("\"{}\"", label);
    }
  } catch (const std::exception&) {
  }
  return "selected";
}

std::string_view vendor_name(std::optional<inference::InferenceProviderId> provider) noexcept {
  return provider ? inference::provider_name(*provider) : std::string_view("default");
}

std::string not_set_up_text(std::string_view display_name) {
  return fmt::format(
      "The {} assistant is not set up on this workstation yet. An administrator needs to add its "
      "model credentials before it can answer.",
      display_name);
}

namespace {

// The effort: the feature's, else the plugin's.
std::optional<inference::EffortLevel> turn_effort(const TurnModel& model) {
  if (model.feature) return model.feature->effort;
  if (model.plugin) return model.plugin->manifest.effort;
  return std::nullopt;
}

// The bound provider's credentials; the turn fails when it has none.
void check_provider_credentials(sdk::NorvaKit& kit, const TurnModel& model,
                                std::string_view agent_key) {
  if (!model.provider) return;
  // The key read takes the kit's state lock itself, for the cache of provisioned secrets.
  if (bound_provider_credentials(kit, *model.provider)) return;
  sdk::log_warn(kLogTarget, "{} agent={} provider={}", kNoCredentialsWarning, model.agent_key,
                inference::provider_name(*model.provider));
  throw SdkError::with_text(SdkErrorKind::WorkflowRun,
                            not_set_up_text(assistant_display_name(kit, agent_key)));
}

// Whether the turn sends PDF pages as images: the setting, for the provider.
bool turn_page_images(sdk::NorvaKit& kit, const TurnModel& model) {
  bool setting = false;
  {
    sdk::probe_sdk_state_lock(kit.state);
    setting = chat_pdf_page_images_setting(kit);
  }
  return pdf_page_images_wanted(setting, model.provider);
}

// The turn's chat context over the host, pinned to the prompt's context source, with the
// provider that answers the turn.
chat::ChatContext turn_chat_context(const std::shared_ptr<chat::ChatHost>& host,
                                    std::string_view session_id, const std::string& profile_key,
                                    const TurnPrompt& prompt, uint64_t user_turn) {
  chat::ChatContext context =
      with_shared_host(new_chat_context(*host, session_id, profile_key), host);
  if (prompt.context_source)
    context = with_pinned_source(std::move(context), *prompt.context_source);
  context.plain_agent = prompt.plain_agent;
  context.typed_chat = true;
  context.turn = user_turn;
  context.provider = prompt.provider;
  return context;
}

// The assistant's hooks: the skill-loaded hook of its plugin, and outside a feature notebook
// the theme tool over its theme; then the quick-tool chips and the assistant's own tools.
void add_assistant_tools(sdk::NorvaKit& kit, chat::ToolRegistry& tools, const TurnModel& model,
                         std::string_view agent_key, const std::string& profile_key,
                         const TurnToolMakers& makers) {
  chat::SharedSkillLoadedHook skill_hook;
  if (model.plugin) {
    skill_hook = new_skill_loaded_hook(
        kit, model.assistant ? std::optional<std::string>(model.assistant->id) : std::nullopt);
  }
  if (model.assistant && !model.feature && makers.set_theme) {
    if (chat::ToolHandle theme =
            makers.set_theme(assistant_theme_callbacks(kit, model.assistant->id)))
      register_external_tools(tools, std::move(theme), profile_key);
  }
  const bool external = model.external_agent != nullptr;
  const ChipOverlay chips = external ? ChipOverlay{} : quick_tool_chip_overlay(kit, agent_key);
  register_assistant_tools(tools, profile_key, model.plugin, skill_hook, chips, makers);
}

// The tools of the profile for the turn counting.
CountedTools counted_tools_of(const chat::ToolRegistry& tools, const std::string& profile_key) {
  CountedTools counted;
  for (const chat::ToolHandle& tool : tools.tools_by_name(profile_key)) {
    chat::ToolDefinition definition = tool->definition();
    if (tool->typed_chat_only()) counted.typed_only.insert(definition.name);
    counted.schemas.insert_or_assign(definition.name, std::move(definition.input_schema));
  }
  return counted;
}

// What the loop is given: the model, its limits and effort, the prompt and the history.
chat::ChatTurnInput loop_turn_input(const TurnModel& model, const std::string& system_prompt,
                                    const std::string& user_message,
                                    std::vector<inference::InferenceMessage> history) {
  chat::ChatTurnInput turn;
  turn.context_window = model.context_window;
  turn.system_prompt = system_prompt;
  turn.model = model.model;
  turn.user_message = user_message;
  turn.history = std::move(history);
  turn.max_tokens = model.max_output_tokens;
  turn.effort = turn_effort(model);
  turn.provider = model.provider;
  return turn;
}

// The user's side: the queued rows marked read, or the typed row written. A typed row takes
// its turn number in the transaction that writes it, so that a message queued since the
// transcript was read keeps a number of its own. Answers the rows of the user's side.
std::vector<std::string> file_user_side(notebook_file::NotebookDb& session,
                                        std::string_view session_id, const TurnInput& input,
                                        const chat::ChatEventSink& sink, platform::Env& env,
                                        uint64_t& user_turn, TurnNumbering& numbering) {
  std::vector<std::string> input_rows;
  if (input.queued) {
    set_message_ref(session, input.queued_ids, kDeliveryRead);
    input_rows = input.queued_ids;
    sink(chat::ReadEvent{input.queued_ids});
    return input_rows;
  }
  with_chat_errors([&] {
    session.write([&](notebook_file::NotebookDb& scope) {
      if (file_unchanged_since(scope, numbering)) {
        numbering = after_appended_row(numbering, user_turn);
      } else {
        user_turn = std::max(user_turn, next_turn_number(scope, session_id));
        numbering.file_version.reset();
      }
      input_rows.push_back(append_row(scope, session_id, "user", input.text, user_turn,
                                      std::nullopt, std::nullopt, env));
    });
  });
  return input_rows;
}

// The turn-log entry's head.
json::Value turn_log_head(const TurnModel& model,
                          std::optional<inference::InferenceProviderId> provider,
                          std::string_view prompt_text) {
  json::Value log_entry = json::Value::object();
  log_entry["agentKey"] = model.agent_key;
  log_entry["model"] = model.model;
  log_entry["provider"] = std::string(vendor_name(provider));
  log_entry["personaFingerprint"] = persona_fingerprint(prompt_text);
  return log_entry;
}

// The turn-log entry's tail: the user's text, the tools, the time, then the error or the
// reply with its usage.
void add_turn_log_tail(json::Value& log_entry, const TurnInput& input,
                       const ToolCallRecorder& recorder,
                       const std::vector<chat::ToolLedgerEntry>& ledger,
                       std::chrono::nanoseconds elapsed,
                       const std::optional<chat::ChatLoopOutcome>& outcome,
                       const std::string* failure_text) {
  log_entry["user"] = clip_log_text(input.text);
  log_entry["tools"] = log_tool_entries(recorder, ledger);
  log_entry["durationMs"] = json::Value(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  if (failure_text != nullptr) {
    log_entry["error"] = *failure_text;
    return;
  }
  log_entry["reply"] = clip_log_text(outcome->reply);
  log_entry["interrupted"] = outcome->cancelled;
  json::Value usage = json::Value::object();
  usage["inputTokens"] = json::Value(outcome->usage.input_tokens);
  usage["outputTokens"] = json::Value(outcome->usage.output_tokens);
  usage["cacheReadTokens"] = json::Value(outcome->usage.cache_read_tokens);
  usage["cacheCreateTokens"] = json::Value(outcome->usage.cache_create_tokens);
  log_entry["usage"] = std::move(usage);
}

// After a failed loop: the calls' usage and the turn-log entry filed as far as they can be, then
// the turn fails with the loop's error.
[[noreturn]] void fail_turn(sdk::NorvaKit& kit, notebook_file::NotebookDb& session,
                            std::string_view session_id, TurnUsage& usage,
                            const std::optional<PreparedLogEntry>& turn_log,
                            const std::string& failure_text) {
  if (turn_log || !usage.records.empty()) {
    try {
      reopen_if_moved(kit, session, session_id);
      session.write([&](notebook_file::NotebookDb& scope) {
        usage.file_into(scope);
        if (turn_log) file_interaction_log(scope, *turn_log);
      });
      usage.filed = true;
    } catch (const std::exception&) {
      if (turn_log) log_append_failure(*turn_log, chat_error_text(std::current_exception()));
    }
  }
  std::exception_ptr error = std::make_exception_ptr(
      SdkError::with_text(SdkErrorKind::WorkflowRun, "chat turn failed: " + failure_text));
  std::rethrow_exception(reclassify_token_ceiling(kit, session_id, std::move(error)));
}

// What the assistant's side files besides its row.
struct AssistantSide {
  const ToolCallRecorder& recorder;
  std::vector<chat::ToolLedgerEntry> ledger;
  std::vector<std::string> input_rows;
  std::optional<inference::InferenceProviderId> provider;
  uint64_t max_output_tokens = 0;
};

// The assistant's side, filed with the calls' usage and the turn-log entry in one write
// transaction, so that the file is synced once for everything the turn leaves after its loop.
void file_assistant_side(sdk::NorvaKit& kit, notebook_file::NotebookDb& session,
                         std::string_view session_id, chat::ChatLoopOutcome& outcome,
                         AssistantSide side, TurnNumbering numbering, uint64_t user_turn,
                         TurnUsage& usage, const std::optional<PreparedLogEntry>& turn_log) {
  try {
    if (reopen_if_moved(kit, session, session_id)) numbering.file_version.reset();
  } catch (const std::exception&) {
    if (turn_log) log_append_failure(*turn_log, chat_error_text(std::current_exception()));
    throw;
  }
  NewRow row;
  row.role = "assistant";
  row.text = assistant_row_text(outcome);
  row.usage = RowUsage{outcome.usage.input_tokens, outcome.usage.output_tokens,
                       outcome.usage.cache_read_tokens, outcome.usage.cache_create_tokens};
  row.context = row_context(outcome, side.max_output_tokens);
  if (outcome.reasoning) {
    row.extra_refs.emplace_back("reasoning", outcome.reasoning->text);
    row.extra_refs.emplace_back("reasoningMs", std::to_string(outcome.reasoning->duration_ms));
  }
  std::optional<chat::TurnExchange> exchange;
  if (outcome.transcript) {
    exchange = chat::TurnExchange{std::move(outcome.transcript->user_message),
                                  std::move(side.input_rows), std::move(outcome.transcript->added)};
    outcome.transcript.reset();
  }
  const std::optional<inference::InferenceProviderId> provider = side.provider;
  // The entry is filed whatever becomes of the row (it logs its own failure); a row that cannot
  // be written fails the turn, records that cannot are logged and skipped (each insert, and all
  // of them together in a savepoint of their own).
  std::exception_ptr row_failure;
  session.write([&](notebook_file::NotebookDb& scope) {
    usage.file_into(scope);
    if (turn_log) file_interaction_log(scope, *turn_log);
    std::string row_id;
    try {
      row.turn = std::max(next_turn_number_since(scope, session_id, numbering), user_turn + 1);
      row_id = append_row_with_extras(scope, session_id, row, kit.env());
    } catch (...) {
      row_failure = std::current_exception();
      return;
    }
    try {
      scope.write([&](notebook_file::NotebookDb& records) {
        file_widgets(records, row_id, side.recorder.widgets());
        file_tool_call(records, row_id, side.ledger);
        if (exchange) {
          chat::ToolNameMap tool_names;
          file_turn_exchange(records, row_id, std::move(*exchange), tool_names);
        }
        if (provider) {
          try {
            records.append_artifact_ref(row_id, "provider", inference::provider_name(*provider),
                                        "string");
          } catch (const std::exception& e) {
            sdk::log_warn(kLogTarget, "provider stamp failed: {} session={}", exception_text(e),
                          session_id);
          }
        }
      });
    } catch (const std::exception& e) {
      sdk::log_warn(kLogTarget, "{} turn={} err={}", kRecordsNotFiled, row_id, exception_text(e));
    }
  });
  usage.filed = true;
  if (row_failure) std::rethrow_exception(row_failure);
}

}  // namespace

chat::ChatLoopOutcome run_chat_turn(const TurnInput& input, sdk::NorvaKit& kit,
                                    std::string_view session_id, std::string_view agent_key,
                                    const chat::ChatEventSink& sink,
                                    const std::shared_ptr<chat::ChatCancel>& cancel) {
  return run_chat_turn_with({}, input, kit, session_id, agent_key, sink, cancel);
}

chat::ChatLoopOutcome run_chat_turn_with(const TurnSeams& seams, const TurnInput& input,
                                         sdk::NorvaKit& kit, std::string_view session_id,
                                         std::string_view agent_key,
                                         const chat::ChatEventSink& sink,
                                         const std::shared_ptr<chat::ChatCancel>& cancel) {
  // The reply guard, held to the end of the turn.
  const SessionHold guard = claim_turn(session_id);
  const HeldSettings settings = hold_settings(kit);

  // The model (its effort is picked up later, with the loop's input).
  TurnModel model = resolve_turn_model(kit, agent_key);

  // Page images.
  const bool page_images = turn_page_images(kit, model);

  // The bound provider's credentials.
  check_provider_credentials(kit, model, agent_key);

  // The persona, so that an agent without one is refused before anything else is read.
  TurnPromptInputs prompt_inputs;
  prompt_inputs.persona = turn_persona(kit, model);

  // The tool set, then the scope along with the session's file.
  const bool external = model.external_agent != nullptr;
  chat::ToolRegistry tools =
      external ? merge_external_agent_tools(*model.external_agent) : probe_tool_registry(kit);
  // The session file, opened once for the whole turn (or the one the last turn left open).
  ScopedSession scoped = open_scoped_session(kit, session_id, take_kept_session(kit, session_id));
  notebook_file::NotebookDb session = std::move(scoped.session);
  const std::optional<SessionScope> scope = std::move(scoped.scope);
  const std::string profile_key = model.feature ? model.feature->profile_key : model.agent_key;
  const TurnToolMakers makers = kit_tool_source(kit).turn;
  add_assistant_tools(kit, tools, model, agent_key, profile_key, makers);

  // The session notebook (open since the scope), and every prompt section that follows the
  // persona.
  prompt_inputs.session_id = std::string(session_id);
  if (scope) prompt_inputs.notebook_scope = scope->notebook_ids;
  TurnPrompt prompt;
  const auto prompt_sections = [&](notebook_file::NotebookDb& file) {
    prompt_inputs.automation_id = external ? std::nullopt : session_automation_id(file, session_id);
    prompt = build_turn_prompt_sections(kit, file, tools, model, prompt_inputs);
  };
  // Without a feature notebook the sections only read the session: in one read transaction.
  if (model.feature) {
    prompt_sections(session);
  } else {
    session.read(prompt_sections);
  }

  // The session's vendor.
  const std::optional<uint64_t> episodes_kept = chat_episodes_kept(kit);
  const VendorCheck vendor =
      session_vendor(session, session_id, vendor_name(model.provider), vendor_name(std::nullopt),
                     kit_carry_note_inputs(kit, episodes_kept), kit.env());

  // The automatic compaction, its note asked as this turn asks its model.
  if (!(cancel && cancel->is_cancelled()) && vendor.auto_compact) {
    TurnNoteRequest note{.binding = nullptr, .page_images = page_images};
    const bool recipe_profile =
        chat::is_group_recipe_profile(chat::canonical_agent_key(agent_key)) ||
        chat::is_group_recipe_profile(profile_key);
    if (std::optional<ModelBinding> binding = turn_model_binding(
            std::shared_ptr<sdk::NorvaKit>(std::shared_ptr<sdk::NorvaKit>(), &kit), session_id,
            model.provider, model.model,
            RequestShape{prompt.text, tools.tool_definitions(profile_key, prompt.plain_agent)},
            !external,
            external || recipe_profile ? std::nullopt : std::optional<std::string>(agent_key))) {
      note.binding = std::make_shared<const ModelBinding>(std::move(*binding));
    }
    session = run_compaction(kit, std::move(session), session_id,
                             kit_carry_note_inputs(kit, episodes_kept, std::move(note)), cancel);
  }

  // The model messages and the last boundary.
  TurnMessages messages = build_turn_messages(session, session_id, page_images, {.env = kit.env()});
  prompt_inputs.boundary_id = std::move(messages.boundary_id);

  // The user's side.
  uint64_t user_turn = messages.next_turn;
  // What the file holds of turn numbers now, for the assistant row's.
  TurnNumbering numbering = messages.numbering;
  std::vector<std::string> input_rows =
      file_user_side(session, session_id, input, sink, kit.env(), user_turn, numbering);

  // The host and the clocks.
  const std::shared_ptr<sdk::NorvaKit> shared_kit(std::shared_ptr<sdk::NorvaKit>(), &kit);
  const std::shared_ptr<AreaHandle> meter = new_area_handle(shared_kit, session_id, kChatArea);
  std::shared_ptr<chat::ChatHost> host =
      chat_host::make_kit_host(shared_kit, meter, host_conversation_scope(scope));
  if (seams.wrap_host) host = seams.wrap_host(std::move(host));
  note_chat_turn_time(kit.env());

  // Memory and the carry note; after this the prompt does not change.
  prompt_inputs.carry_note = std::move(messages.carry_note_text);
  finish_turn_prompt(kit, prompt, model, prompt_inputs);
  const std::optional<inference::InferenceProviderId> provider = prompt.provider;
  // With memory in the prompt, the turn may recall a remembered topic of its provider.
  if (prompt.memory_added && provider && makers.recall_memory) {
    if (chat::ToolHandle recall = makers.recall_memory(
            memory::recall_hook(kit, std::string(inference::provider_name(*provider)))))
      register_external_tools(tools, std::move(recall), profile_key);
  }

  // The context, the tool index and the tool map of the turn counting.
  chat::ChatContext context = turn_chat_context(host, session_id, profile_key, prompt, user_turn);
  const SensitiveInputIndex index = index_tools(tools);
  const bool counting = !external && memory_allows_chat_mode(kit);
  const CountedTools counted_tools =
      counting ? counted_tools_of(tools, profile_key) : CountedTools{};

  // The turn-log entry.
  json::Value log_entry = turn_log_head(model, provider, prompt.text);

  // The loop.
  chat::ChatLoop loop = new_chat_loop(std::move(tools), kit.env());
  if (cancel) loop = chat::with_cancel(std::move(loop), cancel);
  loop.warn = [](std::string_view message) { sdk::log_warn(kLogTarget, "{}", message); };
  chat::ChatTurnInput turn =
      loop_turn_input(model, prompt.text, input.text, std::move(messages.messages));
  ToolCallRecorder recorder(sink, kit.env());
  chat::TimedText thinking;
  const auto started = kit.env().monotonic_now();
  std::optional<chat::ChatLoopOutcome> outcome;
  std::exception_ptr failure;
  // The calls' usage is stored with the turn's records; the ceiling check reads the counters
  // through the turn's open file meanwhile.
  meter->defer_records([&session] { return session.load_notebook_token_totals(); });
  try {
    outcome = chat::run_chat_loop(loop, context, std::move(turn), recorder.sink(), thinking);
  } catch (...) {
    failure = std::current_exception();
  }
  TurnUsage usage(kit, meter->end_deferral());
  const auto elapsed = kit.env().monotonic_now() - started;

  // Reasoning, and the proposals' count.
  if (outcome) outcome->reasoning = chat::take_timed_text(std::move(thinking), *loop.env);
  if (counting && provider) {
    count_turn_tools(kit, model.agent_key, profile_key, inference::provider_name(*provider),
                     proposal_tool_calls(recorder, counted_tools), counted_tools.typed_only);
  }

  // The turn-log entry, filed.
  const std::string failure_text = failure ? chain_text(failure) : std::string();
  std::vector<chat::ToolLedgerEntry> ledger = tool_ledger_entries(recorder, index);
  add_turn_log_tail(log_entry, input, recorder, ledger, elapsed, outcome,
                    failure ? &failure_text : nullptr);
  const std::optional<PreparedLogEntry> turn_log =
      prepare_interaction_log(kit, session_id, kTurnLogKind, kTypedLane, std::move(log_entry));
  if (failure) fail_turn(kit, session, session_id, usage, turn_log, failure_text);

  // The assistant's side.
  file_assistant_side(
      kit, session, session_id, *outcome,
      {recorder, std::move(ledger), std::move(input_rows), provider, model.max_output_tokens},
      numbering, user_turn, usage, turn_log);
  keep_session(kit, session_id, std::move(session));
  return std::move(*outcome);
}

}  // namespace norva::chat_service
