/*
 * Asks the sound server for its default output and turns the outcome into one SoundServerState.
 * ProbeSoundServer drives a private PulseAudio loop by hand on the calling thread, one round at a
 * time, so that it can check the deadline between rounds. OnServerInfo runs inside a dispatch of
 * that loop and leaves its result in a Probe on the caller's stack, so no lock is needed.
 */
#include "platform/linux/sound/sound_server_probe.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

namespace tarvol::platform {

namespace {

struct Probe {
  bool answered = false;
  bool has_output = false;
};

// A failed query brings a null `info` and still counts as answered: it ends as kNoOutput, like a
// null or empty sink name.
void OnServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* probe = static_cast<Probe*>(data);
  probe->answered = true;
  probe->has_output = info != nullptr && info->default_sink_name != nullptr && info->default_sink_name[0] != '\0';
}

}  // namespace

SoundServerState ProbeSoundServer(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return SoundServerState::kNotThere;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "tarvol probe");
  SoundServerState state = SoundServerState::kNotThere;
  Probe probe;
  pa_operation* asking = nullptr;
  if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    // Assumed from here on: running out of time, or a failing loop, leaves it so.
    state = SoundServerState::kNoAnswer;
    for (;;) {
      const pa_context_state_t now = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(now)) {
        // Refused or gone before it answered: the audio library fails the
        // same way, cleanly.
        state = SoundServerState::kNotThere;
        break;
      }
      if (now == PA_CONTEXT_READY && asking == nullptr) {
        asking = pa_context_get_server_info(context, OnServerInfo, &probe);
      }
      if (probe.answered) {
        state = probe.has_output ? SoundServerState::kHasOutput : SoundServerState::kNoOutput;
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      // Zero or less must leave here: pa_mainloop_prepare takes a negative timeout as a wait
      // without end.
      if (left.count() <= 0) break;
      // One round of the loop, waiting at most until the deadline.
      if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0) {
        break;
      }
    }
  }
  if (asking != nullptr) pa_operation_unref(asking);
  if (context != nullptr) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_mainloop_free(loop);
  return state;
}

}  // namespace tarvol::platform
