/*
 * Renders a square wave in blocks on several threads while handing the samples on in their
 * original order. Take queues a block with the wave's state and its range of events; a worker
 * replays those events and renders the samples; one delivering thread passes finished blocks to
 * the sink from the front of the queue. Jobs are reused through a free list, so a slow sink holds
 * Take back and memory stays bounded. Finish comes after the last Take. One mutex guards the
 * queues and flags, but rendering and delivery run outside it.
 */
#include "tools/parallel_synthesis.h"

#include <algorithm>

#include "tools/sample_conversion.h"

namespace tarvol::tools {

using platform::BandLimitedSquare;

// Event times are multiplied by scale.cycle, and sample positions elsewhere by scale.sample, to
// bring both to one unit without rounding. Tick and cut events do not touch the synthesis.
void ReplayOperation(const platform::SpeakerEvent& event, const platform::ToneTimeScale& scale,
                     BandLimitedSquare& synthesis) {
  using Kind = platform::SpeakerEvent::Kind;
  const std::uint64_t time = event.time * scale.cycle;
  switch (event.kind) {
    case Kind::kMode: synthesis.SetMode(time); break;
    case Kind::kDivisor: synthesis.SetDivisor(time, event.divisor); break;
    case Kind::kGateOpen: synthesis.SetGate(time, true); break;
    case Kind::kGateClosed: synthesis.SetGate(time, false); break;
    case Kind::kTickStarted:
    case Kind::kTickStopped:
    case Kind::kCut: break;
  }
}

unsigned SynthesisWorkerCount() {
  // Besides the thread that follows the wave and the sink's; more would
  // only wait for the sink.
  const unsigned cores = std::thread::hardware_concurrency();
  // 3 cores or fewer, or an unknown count reported as 0, give 1 worker; 5 give 3; 8 give 6, cut to
  // 4. The comparison comes before the subtraction because an unsigned 0 - 2 would wrap.
  return std::clamp(cores > 3 ? cores - 2 : 1u, 1u, 4u);
}

ParallelSynthesis::ParallelSynthesis(const std::vector<platform::SpeakerEvent>& events, float level,
                                     const Song16Put* put, const std::function<void(std::span<const short>)>& sink,
                                     const std::function<void(double)>& progress, std::uint64_t total, unsigned workers,
                                     platform::ToneTimeScale scale, std::uint64_t delay)
    : scale_(scale),
      delay_(delay),
      events_(events),
      level_(level),
      put_(put),
      sink_(sink),
      progress_(progress),
      total_(total),
      jobs_(kQueuedPerWorker * workers + 2) {
  // The free list holds pointers into jobs_, so jobs_ must not be resized afterwards. It is filled
  // before any thread starts.
  for (Job& job : jobs_) free_.push_back(&job);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
  deliverer_ = std::thread([this] { Deliver(); });
}

// The order of calls is the order of delivery, so calls must come from one thread at a time.
void ParallelSynthesis::Take(std::uint64_t start, std::uint64_t end, std::uint64_t first,
                             const platform::BandLimitedSquare::WaveState& state, std::size_t begin,
                             std::size_t end_event) {
  Job* job = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return !free_.empty(); });
    // Once off the free list the job belongs to this call alone and is filled without the lock.
    // Its sample vector is moved back into it to keep the allocated memory.
    job = free_.back();
    free_.pop_back();
  }
  *job = Job{start, end, first, state, begin, end_event, std::move(job->samples), false};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued and counted under one lock, because Work finds its job from both numbers together.
    in_order_.push_back(job);
    ++unclaimed_;
  }
  work_.notify_one();
}

void ParallelSynthesis::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated call does nothing; joining a thread twice would be an error.
    if (finishing_) return;
    finishing_ = true;
  }
  done_.notify_all();
  // The deliverer ends only when the queue is empty, which needs the workers still running. They
  // are told to stop after it.
  deliverer_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ParallelSynthesis::Work() {
  // Each worker has its own synthesis and block, so nothing is shared while rendering.
  BandLimitedSquare synthesis{scale_, level_};
  std::vector<float> block(BandLimitedSquare::kMaxBlock);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return unclaimed_ > 0 || stopping_; });
    // Stopping alone does not end a worker; blocks still unclaimed are rendered first.
    if (unclaimed_ == 0) return;
    // The oldest unclaimed block: they wait at the back, in order.
    Job* job = in_order_[in_order_.size() - unclaimed_];
    // With 5 jobs queued and 2 unclaimed, index 3 was taken; the next worker gets 4.
    --unclaimed_;
    lock.unlock();
    Synthesize(*job, synthesis, block);
    // With put_ set, blocks are stored by position as they finish, in whatever order.
    if (put_ != nullptr) (*put_)(job->start - delay_, job->samples);
    lock.lock();
    job->done = true;
    // A block behind the front needs no wake-up: the deliverer checks the new front itself before
    // it waits again.
    if (job == in_order_.front()) done_.notify_one();
  }
}

void ParallelSynthesis::Deliver() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    done_.wait(lock,
               [this] { return (!in_order_.empty() && in_order_.front()->done) || (finishing_ && in_order_.empty()); });
    if (in_order_.empty()) return;
    Job* job = in_order_.front();
    in_order_.pop_front();
    lock.unlock();
    // With put_ set the samples are already stored, and this thread only counts them.
    if (put_ == nullptr) sink_(job->samples);
    delivered_ += job->samples.size();
    Report();
    lock.lock();
    // Freed only after the sink has returned, since a worker may then overwrite the samples.
    free_.push_back(job);
    freed_.notify_one();
  }
}

void ParallelSynthesis::Report() {
  if (!progress_) return;
  const int percent = total_ > 0 ? static_cast<int>(100 * delivered_ / total_) : 100;
  // Called only when the whole percent changes: with 48000 samples in total, at most once per 480.
  if (percent != reported_) progress_(static_cast<double>(delivered_) / static_cast<double>(total_));
  reported_ = percent;
}

// Rendering starts at job.first, where the saved state holds, and samples before job.start are
// made but dropped. With first 900, start 1000 and a block of 256, the first round drops 100
// samples and stores 156 from index 0.
void ParallelSynthesis::Synthesize(Job& job, BandLimitedSquare& synthesis, std::vector<float>& block) const {
  const platform::ToneTimeScale& scale = scale_;
  job.samples.resize(job.end - job.start);
  synthesis.StartAt(job.state, job.first);
  std::size_t next = job.begin;
  for (std::uint64_t at = job.first; at < job.end;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(job.end - at, block.size()));
    // Every operation before the end of these samples, at its time.
    for (; next < job.end_event && events_[next].time * scale.cycle < (at + n) * scale.sample; ++next) {
      // An event exactly at the end of these samples waits for the next round; next is never
      // reset, so each is replayed once.
      ReplayOperation(events_[next], scale, synthesis);
    }
    synthesis.Render(block.data(), n);
    const std::uint64_t keep_from = std::max(at, job.start);
    // False while a round lies wholly before job.start, where there is nothing to keep.
    if (keep_from < at + n) {
      To16Bit(block.data() + (keep_from - at), job.samples.data() + (keep_from - job.start),
              static_cast<std::size_t>(at + n - keep_from));
    }
    at += n;
  }
}

}  // namespace tarvol::tools
