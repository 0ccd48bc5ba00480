#pragma once
// ParallelSynthesis: the offline render's synthesis on worker threads. It
// writes the song's sound from the speaker's operations, block by block,
// and hands each block's 16-bit samples to the sink in order, on a thread of
// its own. The calling thread only follows the wave from one block's start
// to the next (a jump of whole periods) and takes its state there; each
// worker starts its own synthesis from such a state and replays the block's
// operations: the samples are exactly those of one synthesis run from the
// start, as an audio device gets them.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/sound/band_limited_square.h"
#include "platform/sound/virtual_tone_device.h"
#include "tools/song_render.h"

namespace tarvol::tools {

// Tells the synthesis one of the speaker's operations, at its time.
void ReplayOperation(const platform::SpeakerEvent& event, const platform::ToneTimeScale& scale,
                     platform::BandLimitedSquare& synthesis);

// How many workers a render gets on this machine.
unsigned SynthesisWorkerCount();

class ParallelSynthesis {
 public:
  // The synthesis' output runs `delay` samples behind its time; blocks are
  // numbered from the song's time zero. With `put`, each worker hands its
  // blocks to it itself, as soon as they are made, and the sink is left
  // out. `events`, `put`, `sink` and `progress` must outlive the synthesis.
  ParallelSynthesis(const std::vector<platform::SpeakerEvent>& events, float level, const Song16Put* put,
                    const std::function<void(std::span<const short>)>& sink,
                    const std::function<void(double)>& progress, std::uint64_t total, unsigned workers,
                    platform::ToneTimeScale scale, std::uint64_t delay);
  ~ParallelSynthesis() { Finish(); }
  ParallelSynthesis(const ParallelSynthesis&) = delete;
  ParallelSynthesis& operator=(const ParallelSynthesis&) = delete;

  // Queues samples [start, end): the wave's state at sample `first` (the
  // samples from there to `start` only let the steps before settle) and the
  // operations [begin, end_event) from then to `end`.
  void Take(std::uint64_t start, std::uint64_t end, std::uint64_t first,
            const platform::BandLimitedSquare::WaveState& state, std::size_t begin, std::size_t end_event);

  // Returns once every block taken has gone to the sink.
  void Finish();

 private:
  static constexpr unsigned kQueuedPerWorker = 3;

  struct Job {
    std::uint64_t start = 0, end = 0, first = 0;
    platform::BandLimitedSquare::WaveState state;
    std::size_t begin = 0, end_event = 0;
    std::vector<short> samples;
    bool done = false;
  };

  void Work();
  void Deliver();
  // On the sink's thread, after each block.
  void Report();
  void Synthesize(Job& job, platform::BandLimitedSquare& synthesis, std::vector<float>& block) const;

  platform::ToneTimeScale scale_;
  std::uint64_t delay_;
  const std::vector<platform::SpeakerEvent>& events_;
  float level_;
  const Song16Put* put_;
  const std::function<void(std::span<const short>)>& sink_;
  const std::function<void(double)>& progress_;
  std::uint64_t total_;
  std::vector<Job> jobs_;
  std::vector<std::thread> workers_;
  std::thread deliverer_;
  std::mutex mutex_;
  std::condition_variable work_;   // a block waits for a worker
  std::condition_variable done_;   // the oldest block is done, or the end came
  std::condition_variable freed_;  // a job is free again
  std::deque<Job*> in_order_;      // taken, not yet handed on; the unclaimed ones last
  std::vector<Job*> free_;
  std::size_t unclaimed_ = 0;
  std::uint64_t delivered_ = 0;  // samples handed on
  int reported_ = -1;
  bool finishing_ = false;
  bool stopping_ = false;
};

}  // namespace tarvol::tools
