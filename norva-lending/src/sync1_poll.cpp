#include "norva-lending/src/sync1_poll.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory_resource>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-import-zones/src/routing.hpp"
#include "norva-json/src/reader.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-lending/src/sync1_intake.hpp"
#include "norva-lending/src/sync1_source.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"
#include "norva-work-queue/src/job_config.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::lending {

const json::RecordDesc& record_desc(const PollSync1Config*);

namespace {

using work_queue::refuse;

constexpr uint64_t kFilingBudget = 250;
constexpr int kPages = 20;
constexpr uint64_t kPageSize = 50;
constexpr size_t kSeenCap = 2000;
constexpr size_t kFailingCap = 500;
constexpr size_t kErrorChars = 300;

std::optional<std::chrono::system_clock::time_point> parse_time(std::string_view text) {
  const auto parsed = chat::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*parsed);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The seen list: version keys oldest first, with an index for the look-ups. The keys are views:
// into the stored text the list was read from, or into the list's own copies of the others (keys
// with escapes and keys added later); neither moves while the list lives.
class SeenList {
 public:
  explicit SeenList(std::optional<std::string> text) {
    index_.reserve(kSeenCap + 64);
    if (!text) return;
    stored_ = std::move(*text);
    try {
      // Read as json::parse_text<std::vector<std::string>> reads it.
      json::Reader r(stored_, json::Input::Text);
      r.begin_array("a sequence");
      bool first = true;
      std::string scratch;
      size_t count = 0, key_bytes = 0;
      while (r.next_element(first)) {
        std::string_view key = r.read_string(scratch);
        // A key with escapes was decoded into the scratch text: the list keeps a copy.
        if (!scratch.empty() && key.data() == scratch.data()) key = added_.emplace_back(key);
        push_view(key);
        ++count;
        key_bytes += key.size();
      }
      r.end_array();
      r.finish();
      // The stored text stays the list's text as long as writing the keys again gives it byte
      // for byte: no key repeated, no escape, no blank between the elements (which the size
      // shows once the rest holds; the reader takes no control byte inside a string).
      const size_t written_size = (count == 0 ? 2 : count + 1) + key_bytes + 2 * count;
      stored_is_text_ = keys_.size() == count && stored_.size() == written_size &&
                        stored_.find('\\') == std::string::npos;
    } catch (const std::exception&) {
      keys_.clear();
      index_.clear();
      added_.clear();
      text_.reset();
      stored_is_text_ = false;
    }
  }
  bool contains(std::string_view key) const { return index_.contains(key); }
  void push(std::string_view key) { push_view(added_.emplace_back(key)); }
  void cap() {
    if (keys_.size() > kSeenCap) changed();
    while (keys_.size() > kSeenCap) {
      index_.erase(keys_.front());
      keys_.pop_front();
    }
  }
  // Counts the changes, so that a writer knows when its copy of the text is stale.
  uint64_t version() const { return version_; }
  // Written again only after a change: every page end writes the list.
  std::string_view text() {
    if (stored_is_text_) return stored_;
    if (!text_) {
      std::string out;
      json::Writer w(out);
      w.begin_array();
      for (const std::string_view key : keys_) w.string_value(key);
      w.end_array();
      text_ = std::move(out);
    }
    return *text_;
  }

 private:
  void changed() {
    stored_is_text_ = false;
    text_.reset();
    ++version_;
  }
  void push_view(std::string_view key) {
    changed();
    keys_.push_back(key);
    if (index_.insert(key).second) return;
    // Kept once, at its latest place.
    keys_.pop_back();
    keys_.erase(std::find(keys_.begin(), keys_.end(), key));
    keys_.push_back(key);
  }

  std::string stored_;
  std::deque<std::string> added_;
  std::deque<std::string_view> keys_;
  // The index's nodes come from one growing buffer, given back all at once with the list.
  std::pmr::monotonic_buffer_resource index_memory_;
  std::pmr::unordered_set<std::string_view> index_{&index_memory_};
  bool stored_is_text_ = false;
  std::optional<std::string> text_;
  uint64_t version_ = 0;
};

using FailingMap = std::map<std::string, std::string, std::less<>>;

FailingMap read_failing(const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    const json::Value value = json::parse_text<json::Value>(*text);
    const json::Value::Object* object = value.as_object();
    if (!object) return {};
    FailingMap map;
    for (const json::Member& m : *object) {
      const json::String* time = m.second.as_string();
      if (!time) return {};
      map.emplace(m.first.str(), time->str());
    }
    return map;
  } catch (const std::exception&) {
    return {};
  }
}

// Keeps the members whose first failures are latest (by time, then key; the smallest go).
void prune_failing(FailingMap& failing) {
  if (failing.size() <= kFailingCap) return;
  std::vector<std::pair<std::string, std::string>> order;  // (time, key)
  for (const auto& [key, time] : failing) order.emplace_back(time, key);
  std::sort(order.begin(), order.end());
  for (size_t i = 0; i + kFailingCap < order.size(); ++i) failing.erase(order[i].second);
}

std::string failing_text(const FailingMap& failing) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  for (const auto& [key, time] : failing) {
    w.key(key);
    w.string_value(time);
  }
  w.end_object();
  return out;
}

std::string outcome_word(const std::string& outcome_json) {
  const json::Value value = json::parse_text<json::Value>(outcome_json);
  const json::Value* word = value.find("outcome");
  return word && word->as_string() ? word->as_string()->str() : std::string();
}

json::Value search_args(const json::Value& filter, uint64_t skip) {
  auto sort = [](std::string_view field) {
    json::Value::Object o;
    o.insert_or_assign("field", json::Value(field));
    o.insert_or_assign("dir", json::Value("Asc"));
    return json::Value(std::move(o));
  };
  json::Value::Array columns;
  for (std::string_view c : {"applicationId", "status", "lastUpdatedTime"})
    columns.push_back(json::Value(c));
  json::Value::Array sorts;
  sorts.push_back(sort("lastUpdatedTime"));
  sorts.push_back(sort("applicationId"));
  json::Value::Object args;
  args.insert_or_assign("filter", filter);
  args.insert_or_assign("columns", json::Value(std::move(columns)));
  args.insert_or_assign("sort", json::Value(std::move(sorts)));
  args.insert_or_assign("take", json::Value(static_cast<unsigned long long>(kPageSize)));
  args.insert_or_assign("skip", json::Value(static_cast<unsigned long long>(skip)));
  return json::Value(std::move(args));
}

// `candidate` later than `current` as instants; an unreadable candidate is never later.
bool is_later_instant(std::string_view candidate,
                      const std::optional<std::chrono::system_clock::time_point>& current) {
  const auto later = parse_time(candidate);
  return later && (!current || *later > *current);
}

// The shape "YYYY-MM-DDTHH:MM:SSZ", its other places unchecked. Such a text either does not read
// as an instant or has every field at its fixed width; of two that read, the one that sorts
// first as bytes is then no later, as no field reaches past what the next larger one counts (a
// leap second 60 reaches the next minute's 00 at most).
bool has_plain_utc_shape(std::string_view t) {
  return t.size() == 20 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' &&
         t[16] == ':' && t[19] == 'Z';
}

// A commit that took longer than this waited for its sync (a disk's, not a memory file
// system's): the check's later page-end commits are then handed to its writing thread.
constexpr std::chrono::microseconds kWaitingCommit{100};

// The page-end writes of one queue's check. Once a commit has waited for its sync, each later
// page end's commit runs on a thread of the check's own while the next page's search goes out,
// so that the wait overlaps that exchange and does not come before it; until then (on a memory
// file system, always) the commits run at once on the caller's thread, which saves the
// hand-over. The check settles a commit in flight before it acts on the next page's answer (or
// its failure), before any other read or write of the queue's state and before the queue ends:
// every write still lands, in the same order, and its failure is the queue's failure as before.
class PageEndWrites {
 public:
  PageEndWrites() = default;
  PageEndWrites(const PageEndWrites&) = delete;
  PageEndWrites& operator=(const PageEndWrites&) = delete;
  // Lets a commit in flight end (its failure unheard: the check is failing already).
  ~PageEndWrites() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Runs `write` at once, or, when `may_stay_in_flight` and a commit has waited, starts it on the
  // thread. The caller settles the commit before it first (its texts are the ones `write` reads).
  void start(std::function<void()> write, bool may_stay_in_flight) {
    if (!may_stay_in_flight || !waited_) {
      const auto started = std::chrono::steady_clock::now();
      write();
      if (std::chrono::steady_clock::now() - started > kWaitingCommit) waited_ = true;
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      pending_ = std::move(write);
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
  }
  // Waits for the commit in flight; rethrows its failure.
  void settle() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return !pending_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return pending_ || closing_; });
      if (!pending_) return;
      lock.unlock();
      std::exception_ptr failure;
      try {
        pending_();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      failure_ = failure;
      pending_ = nullptr;
      settled_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, settled_;
  std::function<void()> pending_;  // the commit in flight; empty when settled
  std::exception_ptr failure_;
  // Whether a commit run at once took longer than kWaitingCommit (the caller's alone).
  bool waited_ = false;
  bool closing_ = false;
  std::thread thread_;
};

bool is_due(const runtime_state::WorkItem& item, std::chrono::system_clock::time_point now) {
  if (!item.next_attempt_at) return true;
  const auto next = parse_time(*item.next_attempt_at);
  return !next || *next <= now;
}

}  // namespace

const json::RecordDesc& record_desc(const PollSync1Config*) {
  using T = PollSync1Config;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("PollSync1Config", {json::field<&T::auto_run>("autoRun", json::defaulted),
                                          json::field<&T::queues>("queues", json::defaulted)}));
  return *d;
}

PollSync1Config read_poll_sync1_config(const json::Value& config) {
  if (config.is_null()) return {};
  return work_queue::read_job_config<PollSync1Config>(config);
}

std::string sync1_watermark_key(std::string_view job_id, std::string_view queue) {
  return fmt::format("job:{}:sync1-watermark:{}", job_id, work_queue::fold_label_key(queue));
}
std::string sync1_seen_key(std::string_view job_id, std::string_view queue) {
  return fmt::format("job:{}:sync1-seen:{}", job_id, work_queue::fold_label_key(queue));
}
std::string sync1_failing_key(std::string_view job_id, std::string_view queue) {
  return fmt::format("job:{}:sync1-failing:{}", job_id, work_queue::fold_label_key(queue));
}

std::optional<std::string> sync1_search_since(const std::optional<std::string>& watermark) {
  if (!watermark) return std::nullopt;
  const auto at = parse_time(*watermark);
  if (!at) return std::nullopt;
  return platform::format_utc_seconds(*at - std::chrono::seconds(300));
}

json::Value build_sync1_search_filter(const json::Value& queue_filter,
                                      const std::optional<std::string>& since) {
  if (!since) return queue_filter;
  json::Value::Object bound;
  bound.insert_or_assign("field", json::Value("lastUpdatedTime"));
  bound.insert_or_assign("value", json::Value(*since));
  bound.insert_or_assign("operator", json::Value("GreaterThanOrEqual"));
  json::Value::Array filters;
  filters.push_back(queue_filter);
  filters.push_back(json::Value(std::move(bound)));
  json::Value::Object group;
  group.insert_or_assign("logic", json::Value("and"));
  group.insert_or_assign("filters", json::Value(std::move(filters)));
  return json::Value(std::move(group));
}

bool is_permanent_sync1_error(std::string_view text) {
  return text.find("Sync1 has no application") != std::string_view::npos ||
         text.find("application ids are numeric") != std::string_view::npos;
}

bool has_failed_for_a_day(std::string_view first_failure,
                          std::chrono::system_clock::time_point now) {
  const auto first = parse_time(first_failure);
  return first && now - *first >= std::chrono::seconds(86'400);
}

bool is_later_timestamp(std::string_view candidate, const std::optional<std::string>& current) {
  return is_later_instant(candidate, current ? parse_time(*current) : std::nullopt);
}

std::string cap_error_text(const std::exception& e) {
  const std::string_view text = e.what();
  size_t pos = 0;
  for (size_t chars = 0; chars < kErrorChars && pos < text.size(); ++chars)
    json::next_code_point(text, pos);
  if (pos >= text.size()) return std::string(text);
  return std::string(text.substr(0, pos)) + "\u2026";
}

std::optional<std::string> get_runtime_value(sdk::NorvaKit& kit, std::string_view key) {
  sdk::probe_sdk_state_lock(kit.state);
  return kit.runtime_state().get_runtime_state_value(key);
}

void put_runtime_value(sdk::NorvaKit& kit, std::string_view key, std::string_view value) {
  sdk::probe_sdk_state_lock(kit.state);
  kit.runtime_state().upsert_runtime_state_value(key, value,
                                                 platform::format_utc_millis(kit.env().now()));
}

namespace {

// One queue's search through the check's source (its searches and filings).
bool search_queue(sdk::NorvaKit& kit, Sync1Source& source, std::string_view job_id,
                  std::string_view queue, const json::Value& filter, uint64_t budget,
                  Sync1CheckCounters& counters) {
  const std::string watermark_key = sync1_watermark_key(job_id, queue);
  const std::string seen_key = sync1_seen_key(job_id, queue);
  const std::string failing_key = sync1_failing_key(job_id, queue);
  const std::optional<std::string> watermark = get_runtime_value(kit, watermark_key);
  SeenList seen(get_runtime_value(kit, seen_key));
  FailingMap failing = read_failing(get_runtime_value(kit, failing_key));
  const auto now_at = kit.env().now();
  const std::string now = platform::format_utc_seconds(now_at);
  const json::Value search_filter =
      build_sync1_search_filter(filter, sync1_search_since(watermark));

  // The seen list and the failing map go in one commit. The entries keep their texts from one
  // page end to the next; the seen list's is copied again only after it changed.
  runtime_state::RuntimeStateEntry entries[] = {{seen_key, std::nullopt},
                                                {failing_key, std::nullopt}};
  std::optional<uint64_t> entry_version;
  std::string written_at;
  PageEndWrites writes;
  // A full page's write may stay in flight during the next page's search; the others end here.
  auto write_lists = [&](bool in_flight) {
    writes.settle();
    if (entry_version != seen.version()) {
      entries[0].second = seen.text();
      entry_version = seen.version();
    }
    entries[1].second = failing_text(failing);
    written_at = platform::format_utc_millis(kit.env().now());
    sdk::probe_sdk_state_lock(kit.state);
    writes.start([&] { kit.runtime_state().set_runtime_state_values(entries, written_at); },
                 in_flight);
  };
  // The watermark as an instant, parsed once for the element comparisons, and as its text.
  std::optional<std::chrono::system_clock::time_point> watermark_at;
  if (watermark) watermark_at = parse_time(*watermark);
  // Its text when that has the plain shape: a time of that shape that sorts no later as text is
  // no later as an instant either, and needs no parse.
  std::optional<std::string> plain_watermark;
  if (watermark_at && has_plain_utc_shape(*watermark)) plain_watermark = *watermark;
  auto is_later = [&](std::string_view time) {
    if (plain_watermark && time <= *plain_watermark && has_plain_utc_shape(time)) return false;
    return is_later_instant(time, watermark_at);
  };
  bool held = false;
  uint64_t sent = 0;
  std::string number_id, key;  // reused from element to element
  for (int page = 0; page < kPages; ++page) {
    json::Value answer;
    try {
      answer = source.read("search_applications", search_args(search_filter, page * kPageSize));
    } catch (const std::exception& e) {
      writes.settle();
      refuse(norva::chain_text(e));
    }
    writes.settle();
    const json::Value* results = answer.find("results");
    if (!results || !results->is_array()) refuse("Sync1's search answered without a results list");
    for (const json::Value& element : *results->as_array()) {
      // Views into the answer, which outlives the element's turn. An object's keys are unique.
      const json::Value* id_value = nullptr;
      const json::Value* time_value = nullptr;
      if (const json::Value::Object* members = element.as_object()) {
        for (const json::Member& m : *members) {
          if (m.first.view() == "applicationId") {
            id_value = &m.second;
          } else if (m.first.view() == "lastUpdatedTime") {
            time_value = &m.second;
          }
        }
      }
      std::string_view id;
      if (id_value && id_value->as_string()) {
        id = id_value->as_string()->view();
      } else if (id_value && id_value->is_number()) {
        number_id = id_value->number_text().value_or("");
        id = number_id;
      } else {
        continue;
      }
      const std::string_view time =
          time_value && time_value->as_string() ? time_value->as_string()->view() : "";
      key.assign(id).append("@").append(time);
      ++counters.checked;
      if (!seen.contains(key)) {
        if (sent >= budget) {
          write_lists(false);
          return true;
        }
        ++sent;
        ++counters.attempted;
        try {
          const std::string word =
              outcome_word(check_and_enqueue_sync1_application(kit, source, queue, id));
          if (word == "enqueued") {
            ++counters.filed;
          } else if (word == "duplicate") {
            ++counters.already_filed;
          } else if (word == "unroutable" || word == "unreadable") {
            ++counters.unroutable;
          }
          failing.erase(key);
          seen.push(key);
        } catch (const std::exception& e) {
          const auto first = failing.find(key);
          if (is_permanent_sync1_error(e.what()) ||
              (first != failing.end() && has_failed_for_a_day(first->second, now_at))) {
            if (first != failing.end()) failing.erase(first);
            seen.push(key);
            counters.set_aside.push_back(fmt::format("application {}: {}", id, cap_error_text(e)));
          } else {
            failing.emplace(key, now);
            counters.transient.push_back(fmt::format("application {}: {}", id, cap_error_text(e)));
            held = true;
          }
        }
        seen.cap();
      }
      if (!held && is_later(time)) {
        watermark_at = parse_time(time);
        plain_watermark.reset();
        if (has_plain_utc_shape(time)) plain_watermark = std::string(time);
        put_runtime_value(kit, watermark_key, time);
      }
    }
    prune_failing(failing);
    const bool full = results->as_array()->size() >= kPageSize;
    write_lists(full && page + 1 < kPages);
    if (!full) return false;
  }
  return true;
}

}  // namespace

work_queue::JobRunOutcome run_poll_sync1_job(sdk::NorvaKit& kit, std::string_view job_id,
                                             const json::Value& config) {
  const PollSync1Config cfg = read_poll_sync1_config(config);
  std::set<std::string> wanted;
  std::vector<std::string> named;
  for (const std::string& name : cfg.queues) {
    std::string folded = work_queue::fold_label_key(name);
    if (folded.empty()) continue;
    wanted.insert(std::move(folded));
    named.push_back(name);
  }
  std::vector<Sync1Queue> queues = list_sync1_queues(import_zones::load_intake_routing(kit));
  if (!wanted.empty()) {
    std::erase_if(queues, [&wanted](const Sync1Queue& q) {
      return !wanted.contains(work_queue::fold_label_key(q.name));
    });
  }
  if (queues.empty()) {
    if (!wanted.empty()) {
      return {"skipped", fmt::format("none of this job's queues ({}) is a Sync1 queue mapped for "
                                     "this institution",
                                     join(named, ", "))};
    }
    return {"skipped", "no Sync1 queues are mapped for this institution"};
  }
  const uint64_t searchable = std::count_if(queues.begin(), queues.end(),
                                            [](const Sync1Queue& q) { return !q.skip_reason; });
  const uint64_t budget = std::max<uint64_t>(1, kFilingBudget / std::max<uint64_t>(1, searchable));

  // One source for the whole check: Sync1's settings are read once, at its first request, for
  // every search and filing of the check.
  const std::shared_ptr<Sync1Source> source = kit_sync1_check_source(kit);
  Sync1CheckCounters counters;
  std::vector<std::string> failures, more, skipped;
  std::set<std::string> polled;
  uint64_t searched = 0;
  for (const Sync1Queue& queue : queues) {
    if (queue.skip_reason) {
      skipped.push_back(fmt::format("`{}`: {}", queue.name, *queue.skip_reason));
      continue;
    }
    ++searched;
    polled.insert(work_queue::fold_label_key(queue.name));
    try {
      if (search_queue(kit, *source, job_id, queue.name, queue.filter, budget, counters))
        more.push_back(queue.name);
    } catch (const std::exception& e) {
      failures.push_back(fmt::format("`{}`: {}", queue.name, cap_error_text(e)));
    }
  }
  if (searched == 0) return {"skipped", "no Sync1 queue could be polled: " + join(skipped, "; ")};
  if (failures.size() == searched)
    refuse("Sync1 search failed for every queue: " + join(failures, "; "));

  std::string summary = fmt::format("checked {} application(s)", counters.checked);
  const std::pair<uint64_t, std::string_view> counts[] = {
      {counters.filed, "filed"},
      {counters.already_filed, "already filed"},
      {counters.unroutable, "unroutable"},
      {counters.transient.size(), "could not be filed and will be tried again"}};
  for (const auto& [count, label] : counts)
    if (count > 0) summary += fmt::format(", {} {}", count, label);
  if (!counters.transient.empty())
    summary += fmt::format(" (first: {})", counters.transient.front());
  if (!counters.set_aside.empty()) {
    summary += fmt::format("; set aside, as they can't be filed or kept failing for {} hours: {}",
                           24, join(counters.set_aside, ", "));
  }
  if (!more.empty())
    summary +=
        fmt::format("; more waiting in {} \u2014 the next check continues", join(more, ", "));
  if (!failures.empty()) summary += "; search failed for " + join(failures, "; ");
  if (!skipped.empty()) summary += "; skipped " + join(skipped, "; ");

  if (cfg.auto_run) {
    std::vector<runtime_state::WorkItem> candidates;
    {
      sdk::probe_sdk_state_lock(kit.state);
      candidates = work_queue::find_work_item_by_dedup_pattern(kit, "sync1:");
    }
    const auto now = kit.env().now();
    std::erase_if(candidates, [&](const runtime_state::WorkItem& item) {
      return item.status != "queued" || !is_due(item, now) || !item.queue_name ||
             !polled.contains(work_queue::fold_label_key(*item.queue_name));
    });
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      return a.first_seen_at < b.first_seen_at;
    });
    uint64_t started = 0, ran = 0, unfinished = 0, retrying = 0;
    for (const runtime_state::WorkItem& candidate : candidates) {
      ++started;
      work_queue::WorkItemRun run;
      try {
        run = work_queue::run_work_item(kit, candidate.id);
      } catch (const std::exception&) {
        ++unfinished;
        std::optional<runtime_state::WorkItem> again;
        try {
          again = work_queue::get_work_item(kit, candidate.id);
        } catch (const std::exception&) {
          again = std::nullopt;
        }
        if (again && again->status == "queued") continue;
        break;
      }
      if (!run.ran) continue;
      if (run.item.status == "done") {
        ++ran;
      } else {
        ++unfinished;
        if (work_queue::schedule_work_item_retry(kit, candidate.id)) ++retrying;
      }
      break;
    }
    if (ran > 0 || unfinished > 0) summary += fmt::format("; ran {} work item(s)", ran);
    if (unfinished > 0) {
      summary +=
          fmt::format(", {} did not finish ({} will retry, see Monitor)", unfinished, retrying);
    }
    const uint64_t remaining = candidates.size() - started;
    if (remaining > 0) {
      try {
        work_queue::set_job_continue(kit, job_id, true);
        summary += fmt::format("; {} more queued, next one starts on the next check", remaining);
      } catch (const std::exception&) {
        // The piece is left out when the flag cannot be set.
      }
    }
  }
  return {"done", summary};
}

work_queue::JobRunner poll_sync1_job_runner() {
  return [](sdk::NorvaKit& kit, const runtime_state::Job& job, const work_queue::JobCredentials&) {
    return run_poll_sync1_job(kit, job.id, work_queue::job_config_value(job));
  };
}

}  // namespace norva::lending
