/*
 * Checks the slots of a kit: objects kept one per type, made on first use and destroyed with the
 * kit. The slot types write their making and their end into a log owned by the test, reached
 * through a global pointer, and the tests compare the order of the lines. The pointer must be set
 * before the first recording slot is made and stay valid until the kit is gone, because the
 * destructors write through it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/tests/kit_env.hpp"

namespace norva::sdk {
namespace {

// Builds the kit with its constructor and not with open_norva_kit, on paths that are not meant to
// exist. The slot tests need no store.
std::unique_ptr<NorvaKit> make_kit() {
  return std::make_unique<NorvaKit>(testing::real_kit_env(),
                                    default_store_paths("/nonexistent/config", "/nonexistent/nb"),
                                    "/nonexistent/config/builder-runs");
}

// Slot types that record their making and their end in a log the test owns.
struct Log {
  std::vector<std::string> lines;
  std::atomic<int> made{0};
};
Log* current_log = nullptr;

struct First {
  First() {
    current_log->made++;
    current_log->lines.push_back("made first");
  }
  ~First() { current_log->lines.push_back("ended first"); }
  int value = 0;
};

struct WithKit {
  explicit WithKit(NorvaKit& kit) : notebooks(kit.notebooks_dir().string()) {
    current_log->lines.push_back("made with kit");
  }
  ~WithKit() { current_log->lines.push_back("ended with kit"); }
  std::string notebooks;
};

struct Refusing {
  // Shared by the whole process and not tied to a kit: the first construction throws, and later
  // ones succeed.
  static inline int attempts = 0;
  Refusing() {
    if (++attempts == 1) throw std::runtime_error("not yet");
  }
};

TEST(KitSlots, OneObjectPerTypeMadeOnFirstUseAndEndedWithTheKitInReverseOrder) {
  Log log;
  current_log = &log;
  {
    std::unique_ptr<NorvaKit> kit = make_kit();
    First& first = kit->slot<First>();
    first.value = 7;
    EXPECT_EQ(kit->slot<First>().value, 7);
    EXPECT_EQ(&kit->slot<First>(), &first);
    // A type with a constructor from the kit gets the kit.
    EXPECT_EQ(kit->slot<WithKit>().notebooks, "/nonexistent/nb");
    // Another kit has slots of its own.
    std::unique_ptr<NorvaKit> other = make_kit();
    EXPECT_EQ(other->slot<First>().value, 0);
    other.reset();
    // The second kit has made and ended its own First by now, while both slots of the first kit
    // are still alive.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"made first", "made with kit", "made first",
                                                   "ended first"}));
    // Cleared so that the check after the block sees only the end of the first kit.
    log.lines.clear();
  }
  EXPECT_EQ(log.lines, (std::vector<std::string>{"ended with kit", "ended first"}));
  current_log = nullptr;
}

// A slot whose thread uses a slot made after it: the kit's end stops the thread before either
// slot goes, although the later slot is destroyed first.
struct Later {
  ~Later() { current_log->lines.push_back("ended later"); }
  std::atomic<int> uses{0};
};

// Its thread calls back into the kit, so it must have stopped before the kit takes its slots down.
struct Worker {
  explicit Worker(NorvaKit& kit) : kit_(kit) {}
  ~Worker() { current_log->lines.push_back("ended worker"); }
  void start() {
    thread_ = std::thread([this] {
      while (!stop_.load()) kit_.slot<Later>().uses++;
      current_log->lines.push_back("worker stopped");
    });
  }
  // Called by the kit before it destroys a slot. start() must have run by then: joining a thread
  // that was never started throws, and a throw out of a noexcept function ends the process.
  void kit_ending() noexcept {
    stop_.store(true);
    thread_.join();
  }
  NorvaKit& kit_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(KitSlots, WorkOfASlotStopsBeforeAnySlotEnds) {
  Log log;
  current_log = &log;
  {
    std::unique_ptr<NorvaKit> kit = make_kit();
    // Worker is made here, before its thread or the loop below first asks for Later. Reverse order
    // therefore ends Later first, while Worker still exists.
    kit->slot<Worker>().start();
    while (kit->slot<Later>().uses.load() < 100) std::this_thread::yield();
  }
  EXPECT_EQ(log.lines, (std::vector<std::string>{"worker stopped", "ended later", "ended worker"}));
  current_log = nullptr;
}

TEST(KitSlots, AConstructorThatThrowsLeavesNoSlotAndTheNextUseTriesAgain) {
  std::unique_ptr<NorvaKit> kit = make_kit();
  EXPECT_THROW(kit->slot<Refusing>(), std::runtime_error);
  Refusing& made = kit->slot<Refusing>();
  EXPECT_EQ(&kit->slot<Refusing>(), &made);
  // Two and not three: the first call threw, the second made the object, and the third only
  // returned it.
  EXPECT_EQ(Refusing::attempts, 2);
}

TEST(KitSlots, ThreadsThatAskAtOnceShareOneObject) {
  Log log;
  current_log = &log;
  std::unique_ptr<NorvaKit> kit = make_kit();
  // Sized in advance, so each thread writes an element of its own and the vector needs no lock.
  std::vector<First*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &kit->slot<First>(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(log.made.load(), 1);
  for (First* p : seen) EXPECT_EQ(p, seen[0]);
  // The kit ends while the log pointer is still set, because ~First writes its line through it.
  kit.reset();
  current_log = nullptr;
}

}  // namespace
}  // namespace norva::sdk
