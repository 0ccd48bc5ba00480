#pragma once
// The PC's own speaker as Linux offers it: an input device (the pcspkr
// driver's "PC Speaker", or another that takes SND_TONE, such as a sound
// card's beep) to which a program writes sound events. One event
// (EV_SND, SND_TONE, value) sets the speaker going at `value` whole hertz —
// the driver programs the timer divisor 1193182 / value, integer division,
// for values 21..32766 — or, with 0, shuts the gate.
//
// The node is found through sysfs (/sys/class/input/event*/device: its name
// and capabilities/snd), opened for writing only, and watched over by a
// silencer: a small process of its own that shuts the speaker's gate once
// the program is gone, however it went (its end, a signal, a fault, a kill),
// since closing the node leaves the speaker sounding.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarvol::platform {

inline constexpr std::uint32_t kToneValueClockHz = 1193182;  // the driver's timer clock
inline constexpr int kLowestToneValue = 21;                  // the driver's range of SND_TONE values
inline constexpr int kHighestToneValue = 32766;

// The SND_TONE value for the speaker channel's divisor (1..65535): the whole
// frequency at which the driver sets exactly that divisor, the highest such
// (the nearest to the true 1193182 / divisor Hz) within the driver's range.
// Where none sets it (a few low tones: two whole frequencies one apart fall
// on divisors two apart; above 32766 Hz; below 21 Hz), the value whose
// divisor is nearest, the lower frequency of two equally near.
struct ToneValue {
  int value = 0;       // kLowestToneValue..kHighestToneValue
  bool exact = false;  // the driver sets the divisor asked for
};
ToneValue ToneValueFor(std::uint16_t divisor);
// The divisor the driver sets for `value` (kLowestToneValue..kHighestToneValue).
constexpr std::uint32_t DriverDivisor(int value) { return kToneValueClockHz / static_cast<std::uint32_t>(value); }

// An input device that takes SND_TONE.
struct SpeakerNode {
  std::string path;  // its event node, "/dev/input/event3"
  std::string name;  // what the driver calls it, "PC Speaker"
};

// The speaker among the input devices under `input_class` (sysfs' class
// folder, normally /sys/class/input), with its node under `node_folder`
// (normally /dev/input): the one named "PC Speaker" where there is one, else
// the first (by number) that takes SND_TONE. Nothing when none does.
std::optional<SpeakerNode> FindSpeakerNode(const std::string& input_class = "/sys/class/input",
                                           const std::string& node_folder = "/dev/input");

// An open node and its silencer.
class OpenSpeakerNode {
 public:
  OpenSpeakerNode(int node, int silencer);
  // Shuts the gate, closes the node, lets the silencer go.
  ~OpenSpeakerNode();
  OpenSpeakerNode(const OpenSpeakerNode&) = delete;
  OpenSpeakerNode& operator=(const OpenSpeakerNode&) = delete;

  // Writes one SND_TONE event (and the report that closes it, in the same
  // write): `value` hertz, 0 for silence, stamped with
  // `cycles` of the device's clock (the driver ignores a written event's
  // time; a test node reads it). A tone is not written while the speaker
  // is held silent. False when the write failed (the device went away).
  bool Write(int value, std::uint64_t cycles);

 private:
  int node_;
  int silencer_;  // the pipe whose closing sets the silencer off; -1: none
};

// While the program is stopped (SIGTSTP) its threads cannot shut the gate,
// and the silencer does not know: the stop's handler does it. From a signal
// handler, async-signal-safe: HoldSpeakerSilent shuts the gate of the open
// node, if any, and keeps every later write from sounding until
// ReleaseSpeaker (the continue's handler); the speaker then sounds again
// from the next change of tone.
void HoldSpeakerSilent();
void ReleaseSpeaker();

// Opening the node: the open node, or why not.
struct SpeakerOpening {
  enum class Outcome { kOpened, kNotThere, kNotPermitted, kFailed };
  Outcome outcome = Outcome::kNotThere;
  std::unique_ptr<OpenSpeakerNode> node;  // with kOpened
  std::string path;                       // the node, where one was found
  std::string error;                      // with kFailed: the system's words
};

// Finds the speaker (FindSpeakerNode) and opens it, its gate shut, with its
// silencer started.
SpeakerOpening OpenSpeaker();

// Opens `path` for writing as a speaker node (a pipe or a file will do for a
// test) and starts its silencer. Null, with the errno in `error`, when it
// cannot be opened.
std::unique_ptr<OpenSpeakerNode> OpenSpeakerAt(const std::string& path, int* error);

}  // namespace tarvol::platform
