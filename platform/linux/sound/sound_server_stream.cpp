/*
 * Plays samples from a `fill` function through a PulseAudio stream that a threaded main loop
 * serves. Open connects the context, then the stream, sleeping on the loop until a state callback
 * or the shared timer signals it; from then on OnWritable pulls samples whenever the server wants
 * them. The loop's lock guards the Connection: callbacks run with it held, and the program's
 * thread takes it before touching a running stream. Only `gone_` is read without it, and so is
 * atomic.
 */
#include "platform/linux/sound/sound_server_stream.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include "platform/linux/process/thread_signals.h"
#include "platform/sound/shown_text.h"

namespace tarvol::platform {

struct SoundServerStream::Connection {
  SoundServerStream* owner = nullptr;
  Fill fill;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  // Never reset: once the timer has fired, each later wait that is not already done fails at once.
  bool timed_out = false;

  // The stream's thread, with the loop locked.
  static void OnContextState(pa_context* context, void* data) {
    auto* self = static_cast<Connection*>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->owner->gone_.store(true, std::memory_order_release);
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  static void OnStreamState(pa_stream* stream, void* data) {
    auto* self = static_cast<Connection*>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->owner->gone_.store(true, std::memory_order_release);
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  static void OnTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
    auto* self = static_cast<Connection*>(data);
    self->timed_out = true;
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  // The server asks for `bytes` more: written straight into its own memory,
  // in as many pieces as it hands out.
  static void OnWritable(pa_stream* stream, std::size_t bytes, void* data) {
    // If 38400 bytes are asked for and the server hands out at most 16384 at a time, `fill` runs
    // three times, for 4096, 4096 and 1408 frames.
    auto* self = static_cast<Connection*>(data);
    while (bytes >= sizeof(float)) {
      void* buffer = nullptr;
      std::size_t size = bytes;
      if (pa_stream_begin_write(stream, &buffer, &size) < 0 || buffer == nullptr) return;
      size -= size % sizeof(float);
      // A piece too small for one sample is handed back, as a begun write must be either written
      // or cancelled.
      if (size == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      self->fill(static_cast<float*>(buffer), size / sizeof(float));
      if (pa_stream_write(stream, buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= size;
    }
  }

  // Waits, with the loop locked, until `done` or the time limit.
  template <typename Done>
  bool WaitFor(Done done) {
    // The wait releases the lock while it sleeps, which lets the callbacks run. Any signal may
    // wake it, so `done` is asked again each time, and before the time limit: a success that
    // arrives together with the timeout still counts.
    while (!done()) {
      if (timed_out) return false;
      pa_threaded_mainloop_wait(loop);
    }
    return true;
  }

  // Takes down whatever is set up; the loop must not be locked by the caller.
  void Close() {
    // Also serves a connection that Open left half set up, since each part is checked for null.
    if (loop == nullptr) return;
    pa_threaded_mainloop_lock(loop);
    if (stream != nullptr) {
      // The callbacks go first, so that disconnecting does not report a lost stream to an owner
      // that is being destroyed.
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    pa_threaded_mainloop_unlock(loop);
    // Stopping joins the loop's thread, which needs the lock to finish: with the lock still held
    // here, both would wait forever.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
  }
};

std::unique_ptr<SoundServerStream> SoundServerStream::Open(const std::string& program_name, std::uint32_t rate,
                                                           Fill fill, int limit_milliseconds, std::string* why) {
  // On every way out before the end, `self` goes, and takes down with it
  // whatever was set up.
  std::unique_ptr<SoundServerStream> self(new SoundServerStream());
  self->connection_ = std::make_unique<Connection>();
  Connection& c = *self->connection_;
  c.owner = self.get();
  c.fill = std::move(fill);
  c.loop = pa_threaded_mainloop_new();
  if (c.loop == nullptr) {
    *why = "no sound server loop";
    return nullptr;
  }
  c.context = pa_context_new(pa_threaded_mainloop_get_api(c.loop), program_name.c_str());
  if (c.context == nullptr) {
    *why = "no sound server context";
    return nullptr;
  }
  // Set before connecting, so that no change of state is missed. The loop's thread does not run
  // yet, so no lock is needed up to its start.
  pa_context_set_state_callback(c.context, &Connection::OnContextState, &c);
  {
    // The loop's thread inherits the mask: no signal handler runs on it.
    const HeldSignals held;
    if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(c.loop) < 0) {
      *why = ShownText(pa_strerror(pa_context_errno(c.context)));
      return nullptr;
    }
  }
  pa_threaded_mainloop_lock(c.loop);
  // One timer covers both waits below: with a limit of 800 ms, a context ready after 600 leaves
  // the stream 200.
  pa_time_event* limit = pa_context_rttime_new(
      c.context, pa_rtclock_now() + static_cast<pa_usec_t>(limit_milliseconds) * 1000, &Connection::OnTimeout, &c);
  const auto stop_timer = [&] {
    if (limit != nullptr) pa_threaded_mainloop_get_api(c.loop)->time_free(limit);
  };
  // Needs the loop locked and unlocks it, because `self` is destroyed on return and Close takes
  // the lock itself. A mere timeout sets no error on the context, so `otherwise` is then the
  // reason.
  const auto failed = [&](const char* otherwise) {
    const int error = pa_context_errno(c.context);
    *why = error != 0 ? ShownText(pa_strerror(error)) : otherwise;
    stop_timer();
    pa_threaded_mainloop_unlock(c.loop);
    return nullptr;
  };
  if (!c.WaitFor([&] {
        const pa_context_state_t state = pa_context_get_state(c.context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      }) ||
      pa_context_get_state(c.context) != PA_CONTEXT_READY) {
    return failed("the sound server does not answer");
  }

  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 1};
  c.stream = pa_stream_new(c.context, "melody", &spec, nullptr);
  if (c.stream == nullptr) return failed("the sound server takes no stream");
  pa_stream_set_state_callback(c.stream, &Connection::OnStreamState, &c);
  // `fill` may run before Open returns: the server can ask for samples as soon as the wait below
  // lets go of the lock. Whatever it uses must be ready before Open is called.
  pa_stream_set_write_callback(c.stream, &Connection::OnWritable, &c);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  // In bytes: at 48000 Hz the lead is 200 ms * 48 frames * 4 bytes = 38400, and the step in
  // `minreq` 3840. Fields set to -1 are left to the server's defaults.
  attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kLeadMilliseconds * 1000, &spec));
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kStepMilliseconds * 1000, &spec));
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  // The lead is the whole of it, the output's own latency included.
  if (pa_stream_connect_playback(c.stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
    return failed("the sound server takes no stream");
  }
  if (!c.WaitFor([&] {
        const pa_stream_state_t state = pa_stream_get_state(c.stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      }) ||
      pa_stream_get_state(c.stream) != PA_STREAM_READY) {
    return failed("the sound server takes no stream");
  }
  stop_timer();
  pa_threaded_mainloop_unlock(c.loop);
  return self;
}

// Joins the loop's thread, so a caller must not hold a lock that `fill` takes, nor destroy the
// stream from within `fill`.
SoundServerStream::~SoundServerStream() {
  if (connection_) connection_->Close();
}

// The same holds here: `fill` runs with the loop locked, so a caller holding a lock that `fill`
// wants would deadlock with it.
void SoundServerStream::Cut() {
  Connection& c = *connection_;
  pa_threaded_mainloop_lock(c.loop);
  if (c.stream != nullptr && pa_stream_get_state(c.stream) == PA_STREAM_READY) {
    // The flush is only sent, not waited for; dropping the reference to the operation does not
    // cancel it.
    if (pa_operation* flushing = pa_stream_flush(c.stream, nullptr, nullptr)) pa_operation_unref(flushing);
  }
  pa_threaded_mainloop_unlock(c.loop);
}

}  // namespace tarvol::platform
