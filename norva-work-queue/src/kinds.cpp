#include "norva-work-queue/src/kinds.hpp"

#include "norva-sdk/src/kit.hpp"

namespace norva::work_queue {

void KindTable::set_notice_enqueue(NoticeEnqueue enqueue) {
  const MutexLock lock(mutex_);
  notice_enqueue_ = std::move(enqueue);
}

std::optional<NoticeEnqueue> KindTable::notice_enqueue() const {
  const MutexLock lock(mutex_);
  return notice_enqueue_;
}

void KindTable::add_job_kind(std::string kind, JobRunner runner) {
  const MutexLock lock(mutex_);
  jobs_.emplace_back(std::move(kind), std::move(runner));
}

void KindTable::add_item_kind(std::string kind, ItemKind item_kind) {
  const MutexLock lock(mutex_);
  items_.emplace_back(std::move(kind), std::move(item_kind));
}

std::optional<JobRunner> KindTable::job_runner(std::string_view kind) const {
  const MutexLock lock(mutex_);
  for (const auto& [name, runner] : jobs_)
    if (name == kind) return runner;
  return std::nullopt;
}

std::optional<ItemKind> KindTable::item_kind(std::string_view kind) const {
  const MutexLock lock(mutex_);
  for (const auto& [name, item] : items_)
    if (name == kind) return item;
  return std::nullopt;
}

void KindTable::set_sync1_enqueue(Sync1Enqueue enqueue) {
  const MutexLock lock(mutex_);
  sync1_enqueue_ = std::move(enqueue);
}

void KindTable::set_route_resolver(RouteResolver resolver) {
  const MutexLock lock(mutex_);
  route_resolver_ = std::move(resolver);
}

std::optional<Sync1Enqueue> KindTable::sync1_enqueue() const {
  const MutexLock lock(mutex_);
  return sync1_enqueue_;
}

std::optional<RouteResolver> KindTable::route_resolver() const {
  const MutexLock lock(mutex_);
  return route_resolver_;
}

KindTable& kind_table(sdk::NorvaKit& kit) { return kit.slot<KindTable>(); }

}  // namespace norva::work_queue
