#include "platform/linux/sound/pc_speaker_node.h"

#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarvol::platform {

namespace {

// The name the pcspkr driver gives its device.
constexpr std::string_view kPcSpeakerName = "PC Speaker";

std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// capabilities/snd: a bitmap in hexadecimal words, the lowest bits last.
bool TakesTone(const std::filesystem::path& device) {
  std::istringstream words(FirstLine(device / "capabilities" / "snd"));
  std::string word;
  std::string last;
  while (words >> word) last = word;
  if (last.empty()) return false;
  char* end = nullptr;
  const unsigned long bits = std::strtoul(last.c_str(), &end, 16);
  return *end == '\0' && (bits >> SND_TONE & 1) != 0;
}

// "event12" → 12; -1 for any other name.
long EventNumber(const std::string& name) {
  constexpr std::string_view kPrefix = "event";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
  const std::string digits = name.substr(kPrefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
  return std::strtol(digits.c_str(), nullptr, 10);
}

// The tone event, and the report that closes it: the driver acts on the
// tone at once, and whoever else reads the device (a test, a logger) is
// handed it at once too rather than with a later packet. One write.
bool WriteTone(int node, int value, std::uint64_t cycles) {
  input_event events[2]{};
  for (input_event& event : events) {
    event.input_event_sec = static_cast<decltype(event.input_event_sec)>(cycles / kToneValueClockHz);
    event.input_event_usec = static_cast<decltype(event.input_event_usec)>(cycles % kToneValueClockHz * 1'000'000 /
                                                                           kToneValueClockHz);
  }
  events[0].type = EV_SND;
  events[0].code = SND_TONE;
  events[0].value = value;
  events[1].type = EV_SYN;
  events[1].code = SYN_REPORT;
  for (;;) {
    const ssize_t written = write(node, events, sizeof events);
    if (written == static_cast<ssize_t>(sizeof events)) return true;
    if (written < 0 && errno == EINTR) continue;
    return false;
  }
}

// What the stop's handler acts on: the open node (one at a time), and
// whether the speaker is held silent.
std::atomic<int> open_node{-1};
std::atomic<bool> held_silent{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The silencer's whole life, in a process of its own: it waits until every
// copy of the watched pipe's write end is closed — the program ended or was
// killed — then shuts the gate. Only async-signal-safe calls: it was forked
// from a program that may run threads.
[[noreturn]] void RunSilencer(int node, int watched) {
  // Off the program's terminal and its job: no hang-up, no job control, and
  // nothing held open that a shell or a terminal would wait for.
  setsid();
  const int low = std::min(node, watched);
  const int high = std::max(node, watched);
  if (low > 0) close_range(0, static_cast<unsigned>(low - 1), 0);
  if (high > low + 1) close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
  close_range(static_cast<unsigned>(high + 1), ~0U, 0);
  for (;;) {
    char byte;
    const ssize_t got = read(watched, &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  WriteTone(node, 0, 0);
  _exit(0);
}

// Starts the silencer over `node`; the write end of the pipe it watches, or
// -1 when no process can be had. Forked twice, so that the program has no
// child to reap: the silencer belongs to the system's reaper.
int StartSilencer(int node) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
  // Every signal held across the fork: the silencer must never run the
  // program's handlers. It keeps them held all its life.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[1]);
    if (fork() == 0) RunSilencer(node, pipe_ends[0]);
    _exit(0);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(pipe_ends[0]);
  if (child < 0) {
    close(pipe_ends[1]);
    return -1;
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return pipe_ends[1];
}

}  // namespace

ToneValue ToneValueFor(std::uint16_t divisor) {
  // The channel counts a divisor of 0 as 65536.
  const std::uint32_t wanted = divisor != 0 ? divisor : 65536;
  const auto within = [](std::uint32_t value) {
    return static_cast<int>(std::clamp<std::uint32_t>(value, kLowestToneValue, kHighestToneValue));
  };
  // Every value that sets `wanted` lies at or below 1193182 / wanted; the
  // highest of them is the nearest to the tone.
  const int highest = within(kToneValueClockHz / wanted);
  if (DriverDivisor(highest) == wanted) return {highest, true};
  // Otherwise the two values around the gap: one a divisor too high, one too low.
  const int above = within(static_cast<std::uint32_t>(highest) + 1);
  const auto distance = [wanted](int value) {
    const std::uint32_t set = DriverDivisor(value);
    return set > wanted ? set - wanted : wanted - set;
  };
  return {distance(above) < distance(highest) ? above : highest, false};
}

std::optional<SpeakerNode> FindSpeakerNode(const std::string& input_class, const std::string& node_folder) {
  std::vector<std::pair<long, std::filesystem::path>> events;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(input_class, error)) {
    const long number = EventNumber(entry.path().filename().string());
    if (number >= 0) events.emplace_back(number, entry.path());
  }
  std::sort(events.begin(), events.end());
  std::optional<SpeakerNode> found;
  for (const auto& [number, path] : events) {
    const std::filesystem::path device = path / "device";
    if (!TakesTone(device)) continue;
    SpeakerNode node{node_folder + "/" + path.filename().string(), FirstLine(device / "name")};
    if (node.name == kPcSpeakerName) return node;
    if (!found) found = std::move(node);
  }
  return found;
}

void HoldSpeakerSilent() {
  held_silent.store(true);
  const int saved = errno;
  if (const int node = open_node.load(); node >= 0) WriteTone(node, 0, 0);
  errno = saved;
}

void ReleaseSpeaker() { held_silent.store(false); }

OpenSpeakerNode::OpenSpeakerNode(int node, int silencer) : node_(node), silencer_(silencer) {
  int none = -1;
  open_node.compare_exchange_strong(none, node_);
}

OpenSpeakerNode::~OpenSpeakerNode() {
  int mine = node_;
  open_node.compare_exchange_strong(mine, -1);
  WriteTone(node_, 0, 0);
  close(node_);
  if (silencer_ >= 0) close(silencer_);
}

bool OpenSpeakerNode::Write(int value, std::uint64_t cycles) {
  if (value != 0 && held_silent.load()) return true;
  return WriteTone(node_, value, cycles);
}

std::unique_ptr<OpenSpeakerNode> OpenSpeakerAt(const std::string& path, int* error) {
  const int node = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (node < 0) {
    *error = errno;
    return nullptr;
  }
  // The gate shut from the start, whatever the speaker was left doing.
  WriteTone(node, 0, 0);
  return std::make_unique<OpenSpeakerNode>(node, StartSilencer(node));
}

SpeakerOpening OpenSpeaker() {
  SpeakerOpening opening;
  const std::optional<SpeakerNode> found = FindSpeakerNode();
  if (!found) return opening;
  opening.path = found->path;
  int error = 0;
  opening.node = OpenSpeakerAt(found->path, &error);
  if (opening.node) {
    opening.outcome = SpeakerOpening::Outcome::kOpened;
  } else if (error == EACCES || error == EPERM) {
    opening.outcome = SpeakerOpening::Outcome::kNotPermitted;
  } else {
    opening.outcome = SpeakerOpening::Outcome::kFailed;
    opening.error = std::strerror(error);
  }
  return opening;
}

}  // namespace tarvol::platform
