#pragma once
// SoundServerStream: a playback stream straight to the desktop's sound
// server (PulseAudio, or PipeWire's PulseAudio service), for the one thing
// SDL's own stream there cannot do: keep a deep buffer on the server and
// still fall silent at once.
//
// The server holds about kLeadMilliseconds of sound and asks for more in
// small steps, so that the buffer stays nearly full: a busy machine that
// keeps the stream's thread off the processor for less than that is never
// heard. Cut drops everything written and not yet heard, so a key silences
// the sound at once however deep the buffer is.
//
// Samples are float, one channel. `fill` runs on the stream's own thread
// (started with the handled signals blocked) each time the server asks,
// with the number of frames it wants.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvol::platform {

class SoundServerStream {
 public:
  // The sound the server keeps ahead of the listener, and the step it asks
  // for more in.
  static constexpr int kLeadMilliseconds = 200;
  static constexpr int kStepMilliseconds = 20;

  using Fill = std::function<void(float* out, std::size_t frames)>;

  // Connects, opens the stream on the server's default output and starts
  // it; null with the server's reason in `why` when that fails. Gives up
  // after `limit` milliseconds when the server does not answer.
  static std::unique_ptr<SoundServerStream> Open(const std::string& program_name, std::uint32_t rate, Fill fill,
                                                 int limit_milliseconds, std::string* why);

  // Stops the stream and its thread; never waits for the server.
  ~SoundServerStream();
  SoundServerStream(const SoundServerStream&) = delete;
  SoundServerStream& operator=(const SoundServerStream&) = delete;

  // Whether the stream is gone: the server stopped or dropped it (its output
  // removed, say).
  bool Gone() const { return gone_.load(std::memory_order_acquire); }

  // Drops what the server holds and has not played yet. Not from `fill`.
  void Cut();

 private:
  struct Connection;
  SoundServerStream() = default;

  std::unique_ptr<Connection> connection_;
  std::atomic<bool> gone_{false};
};

}  // namespace tarvol::platform
