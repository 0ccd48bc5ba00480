#pragma once
// The tone device on the PC's own speaker (pc_speaker_node.h): the melody's
// tones as the machine itself sounds them, for a user who asks for it.
//
// Its ticks run on a clock of its own (SpeakerTickClock): a thread that
// sleeps to each tick's exact time on CLOCK_MONOTONIC, an absolute deadline
// counted from the open in input cycles, so that no error builds up and a
// tone of 165 periods lasts 165 × 2048 input cycles. The speaker's state is
// the gate and the divisor; whenever the tone they make changes, one SND_TONE
// event goes to the node at once — inside the tick at that tick's time, on
// the program's thread (a stop) at the moment it is made. The gate shut, or
// no divisor since the mode was set, is silence (value 0).
//
// What it cannot promise, unlike a device that synthesises the wave:
// - the driver starts the wave afresh (high half first) at each new value,
//   where the PC's channel keeps the phase and lets the half-cycle under way
//   end; the gate's steps are the speaker's own, clicks and all;
// - the driver sets divisor 1193182 / value: nine of the melody's divisors
//   (tones of 41, 57, 82, 121, 173, 209, 363, 519 and 627 Hz) sound at the
//   next divisor up, at most 0.91 cent flat (ToneValueFor); divisors below
//   36 sound as 36, above 56818 as 56818;
// - the events are as punctual as the system wakes the clock's thread (its
//   timer slack set to 1 µs, real-time priority where granted): tens of
//   microseconds late on an idle machine, more on a busy one; a tick that
//   comes late writes late, and after a long stall (more than two seconds:
//   a suspended machine) the clock goes on from now;
// - the voice and the volume are the speaker's own: TARVOL_VOICE and
//   TARVOL_VOLUME do nothing here;
// - a program stopped by SIGSTOP leaves the speaker as it was; one stopped
//   by SIGTSTP (whose handler calls HoldSpeakerSilent) is silent, and sounds
//   again from the next change of tone once continued.
// Every other way out shuts the gate: the end and the device's destruction
// write silence, and the node's silencer does so once the process is gone,
// by a signal, a fault or a kill.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/sound/pc_speaker_node.h"
#include "platform/tone_device.h"

namespace tarvol::platform {

// Receives one line, without a line end.
using SpeakerNotice = std::function<void(std::string_view)>;

// The speaker's clock: a ToneDevice without sound whose ticks run on a
// thread of its own at their exact times (see above). Started at time 0 now.
std::unique_ptr<ToneDevice> OpenSpeakerTickClock();

// The speaker on `node`, its ticks and time those of `clock` (the
// speaker's clock, or a virtual one in a test). The speaker operations go to
// both. A write that fails (the device went away) stops the writing; the
// next wait on the device says so in one line to `notice`, and the melody
// plays on without sound.
std::unique_ptr<ToneDevice> MakePcSpeakerToneDevice(std::unique_ptr<ToneDevice> clock,
                                                    std::unique_ptr<OpenSpeakerNode> node, std::string program_name,
                                                    SpeakerNotice notice);

// TARVOL_AUDIO's value (nothing: not set): "speaker" asks for the PC
// speaker; unset or empty, the audio device as ever. Any other value is
// named in one line to `notice` ("TARVOL_AUDIO takes speaker, not '...'",
// shown escaped) and the audio device taken.
bool SpeakerAskedFor(const std::optional<std::string>& setting, const SpeakerNotice& notice);

// The machine's speaker (OpenSpeaker), or null after one line to `notice`
// that says why not: no speaker ("no PC speaker: the pcspkr driver is not
// loaded"), not permitted (how to be given it), or the system's reason.
// Every line starts with `program_name` and ": ".
std::unique_ptr<ToneDevice> OpenPcSpeakerToneDevice(const std::string& program_name, const SpeakerNotice& notice);

}  // namespace tarvol::platform
