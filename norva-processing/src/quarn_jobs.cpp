/*
 * Runs PDF work on a shared set of detached threads while the caller waits. Each run_ function
 * wraps its call in run_on_worker, directly or through run_quarn_job, which queues it in
 * PdfJobThreads and turns an exception into a ProcessingError naming the action. One mutex guards
 * the queue, the two thread counts and each job's done flag. Jobs and their results live on the
 * waiting caller's stack, so the caller must not return before its job is done.
 */
#include "norva-processing/src/quarn_jobs.hpp"

#include <fmt/format.h>

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "norva-error/src/no_destructor.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/metadata.hpp"
#include "norva-quarn/src/optimizer.hpp"
#include "norva-quarn/src/pages.hpp"
#include "norva-quarn/src/profile.hpp"
#include "norva-quarn/src/render.hpp"

namespace norva::processing {

namespace {

// The PDF job threads (see quarn_jobs.hpp). They are never stopped but by the end of the
// process; an idle one waits for the next job.
class PdfJobThreads {
 public:
  // Runs `work` on a job thread and waits for it; false when there is no thread to run it.
  bool run(const std::function<void()>& work) {
    // The queue holds a pointer to this local, valid because the function leaves only when the job
    // is done or withdrawn.
    Job job{&work};
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    // Queued jobs not yet picked up still have their waiting thread counted in idle_, so the two
    // numbers compare directly: with 2 idle threads, a third queued job starts a new one.
    if (idle_ < queue_.size()) {
      try {
        // The new thread blocks on the mutex until the wait below releases it, so it cannot lower
        // idle_ before it has been raised here.
        std::thread([this] { serve(); }).detach();
        ++idle_;
      } catch (const std::system_error&) {
        // With no thread at all, nobody would ever take the job. The lock has been held since the
        // push, so the back of the queue is still this job.
        if (idle_ == 0 && busy_ == 0) {
          queue_.pop_back();
          return false;
        }
        // a running thread takes it when its job is done
      }
    }
    wake_.notify_one();
    // All callers share this condition, so each checks its own flag, and a finishing thread has to
    // wake them all.
    done_.wait(lock, [&] { return job.done; });
    return true;
  }

 private:
  // Idle threads kept beside the running ones.
  static constexpr size_t kKeptIdle = 4;

  struct Job {
    const std::function<void()>* work;
    bool done = false;
  };

  // A job must not throw, since an exception leaving this thread would end the process;
  // run_on_worker catches everything inside the work it passes.
  void serve() {
    pthread_setname_np(pthread_self(), "norva-pdf-job");
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      --idle_;
      ++busy_;
      // Released while the job runs, so that other jobs can be queued and run meanwhile.
      lock.unlock();
      (*job->work)();
      lock.lock();
      --busy_;
      // Once the lock is next released the caller may return and destroy the job, so it is not
      // touched after this.
      job->done = true;
      done_.notify_all();
      // The thread ends when four others are already idle. It is in neither count at this point,
      // so both stay right.
      if (idle_ >= kKeptIdle) return;
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> queue_;
  size_t idle_ = 0;  // threads waiting for a job, and those just started
  // Threads running a job. When this and idle_ are both 0, no thread is left to serve the queue.
  size_t busy_ = 0;
};

// Built on first use and shared by the whole process; the detached threads keep using its mutex
// and conditions.
PdfJobThreads& job_threads() {
  static NoDestructor<PdfJobThreads> threads;
  return *threads;
}

// Runs `job` on a PDF job thread and waits for it.
template <class Job>
auto run_on_worker(std::string_view action, Job job) {
  using Result = decltype(job());
  // Written on the job thread and read here only after the wait, with the pool's mutex ordering
  // the two.
  std::optional<Result> result;
  std::exception_ptr failure;
  const std::function<void()> work = [&] {
    try {
      result.emplace(job());
    } catch (...) {
      failure = std::current_exception();
    }
  };
  if (!job_threads().run(work))
    throw ProcessingError::pdf_adapter(action, "failed to spawn thread");
  if (failure) {
    // Rethrown on the calling thread to sort it by type: a QuarnError keeps its own text, while
    // others are reported as a panic.
    try {
      std::rethrow_exception(failure);
    } catch (const quarn::QuarnError& e) {
      throw ProcessingError::pdf_adapter(action, e.what(), failure);
    } catch (const std::exception& e) {
      throw ProcessingError::pdf_adapter(
          action, fmt::format("quarn worker thread panicked: {}", e.what()), failure);
    } catch (...) {
      throw ProcessingError::pdf_adapter(action,
                                         "quarn worker thread panicked: unknown panic payload");
    }
  }
  return std::move(*result);
}

// Runs `job` over a copy of `pdf` on a PDF job thread and waits for it.
template <class Job>
auto run_quarn_job(std::string_view action, ByteView pdf, Job job) {
  const std::vector<uint8_t> input(pdf.begin(), pdf.end());
  return run_on_worker(action, [&] { return job(ByteView(input)); });
}

}  // namespace

quarn::ThumbnailOptions page_render_options(bool fallback) {
  quarn::ThumbnailOptions options;
  options.dpi = 150;
  options.max_edge = 780;
  options.use_fallback_engine = fallback;
  options.filter = quarn::ThumbnailFilter::Lanczos3;
  options.jpeg_quality = 85;
  return options;
}

std::vector<quarn::PageThumbnail> run_thumbnail_render(
    SharedBytes pdf, std::vector<uint32_t> pages, std::optional<quarn::ThumbnailOptions> options,
    const quarn::Context& ctx, const quarn::ThumbnailGate& gate) {
  // Missing options mean the page image settings, not a default-constructed ThumbnailOptions.
  const quarn::ThumbnailOptions chosen = options.value_or(page_render_options());
  return run_on_worker("render thumbnails", [&, bytes = std::move(pdf)] {
    // A null pointer is rendered as an empty input.
    const ByteView view = bytes ? ByteView(*bytes) : ByteView{};
    return chosen.use_fallback_engine
               ? quarn::render_thumbnails_fallback(view, pages, chosen, ctx, gate)
               : quarn::render_thumbnails(view, pages, chosen, ctx, gate);
  });
}

uint32_t run_page_count(ByteView pdf, const quarn::Context& ctx) {
  return run_quarn_job("count pages", pdf,
                       [&](ByteView in) { return quarn::count_pages(in, ctx); });
}

std::optional<std::vector<uint8_t>> run_page_render(ByteView pdf, uint32_t page_index,
                                                    std::optional<uint32_t> dpi,
                                                    const quarn::Context& ctx) {
  // An empty optional from render_page is a normal result and reaches the caller as such; only an
  // exception becomes an error.
  return run_quarn_job("render page", pdf,
                       [&](ByteView in) { return quarn::render_page(in, page_index, dpi, ctx); });
}

std::vector<uint8_t> run_page_split(ByteView pdf, uint32_t first_index, uint32_t last_index,
                                    const quarn::Context& ctx) {
  return run_quarn_job("split pages", pdf, [&](ByteView in) {
    return quarn::split_range(in, first_index, last_index, ctx);
  });
}

FileProfile run_pdf_profile(ByteView pdf, const quarn::Context& ctx) {
  // The conversion also runs inside the job, so its exceptions are reported under the same action.
  return run_quarn_job("profile PDF", pdf,
                       [&](ByteView in) { return file_profile_from_pdf(quarn::profile(in, ctx)); });
}

quarn::PdfInfo run_metadata_read(ByteView pdf, const quarn::Context& ctx) {
  return run_quarn_job("read metadata", pdf,
                       [&](ByteView in) { return quarn::read_metadata(in, ctx); });
}

std::vector<quarn::PdfFrame> run_frame_extraction(ByteView pdf, uint32_t page_index,
                                                  const quarn::Context& ctx) {
  return run_quarn_job("extract frames", pdf,
                       [&](ByteView in) { return quarn::extract_frames(in, page_index, ctx); });
}

quarn::OptimizeReport run_pdf_optimize(ByteView pdf, const std::vector<PageProfile>& profiles,
                                       const quarn::Context& ctx) {
  std::vector<quarn::PageSurvey> pages;
  pages.reserve(profiles.size());
  // One survey per profile, in the same order, built on the calling thread before the job is
  // queued.
  for (const PageProfile& p : profiles) pages.push_back(page_survey_from_profile(p));
  return run_quarn_job("optimize PDF", pdf,
                       [&](ByteView in) { return quarn::optimize(in, pages, ctx); });
}

}  // namespace norva::processing
