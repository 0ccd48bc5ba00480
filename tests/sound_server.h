#pragma once
// A real sound server of the test's own, for end-to-end tests and the sound
// benchmark: PulseAudio, or PipeWire with its PulseAudio service under a
// private D-Bus session. It runs in a fresh runtime folder (nothing of the
// machine's own sound setup is touched or seen), with a null sink named
// "cap" as its only output unless told otherwise; what the sink plays is
// recorded from its monitor with parec.
//
//   SoundServer server({.kind = SoundServerKind::kPulseAudio});
//   MonitorRecording recording(server, "/tmp/x/rec.s16");
//   PtyTerminal terminal({kTarvol}, {.environment = server.ClientEnvironment()});
//
// Every start waits, bounded, for the server to answer; the destructors stop
// what they started, by process id, and wait for it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvol::testing {

enum class SoundServerKind { kPulseAudio, kPipeWire };

struct SoundServerOptions {
  SoundServerKind kind = SoundServerKind::kPulseAudio;
  // The null sink "cap" (PulseAudio: at `sink_rate`, 0 = the server's
  // default of 44100 Hz). Without it the server has no output at all.
  bool null_sink = true;
  std::uint32_t sink_rate = 0;
};

class SoundServer {
 public:
  // Starts the server and waits until it answers, at most `limit`. Throws
  // std::runtime_error (with the server's log) when it does not.
  explicit SoundServer(SoundServerOptions options = {}, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Stops every process it started and removes its folder.
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // What a client needs in its environment to find this server and no other
  // ("NAME=value"): the runtime folder, HOME, the server's address.
  const std::vector<std::string>& ClientEnvironment() const { return client_environment_; }
  // The folder the server lives in; its sockets under run/.
  const std::string& Folder() const { return folder_; }
  // The native protocol's socket.
  std::string Socket() const { return folder_ + "/run/pulse/native"; }

  // Runs pactl with `arguments` against this server; its exit status.
  int Pactl(const std::vector<std::string>& arguments) const;
  // The sample rate the sink "cap" runs at (0 when there is none).
  std::uint32_t SinkRate() const;

  // Stops the server now (the device a playing program had goes away).
  void Kill();
  // Sends `signal` to the server itself (PulseAudio, or PipeWire's
  // PulseAudio service): SIGKILL leaves its socket behind, refusing every
  // connection; SIGSTOP leaves a server that takes connections and never
  // answers.
  void SignalServer(int signal);

  // Takes every connection the server allows (PulseAudio's native protocol
  // has 64), so that the next client is turned away, and holds them until
  // the server is stopped. Returns whether the server then turns clients
  // away.
  bool FillConnections();

  // The server's own log, for failure messages.
  std::string Log() const;

  // The recorder's latency that shows what the sink plays soon after it
  // plays it and leaves the server's timing to the player: PulseAudio 10 ms
  // (its sink keeps its own time, whatever a recorder asks); PipeWire 40 ms.
  // A recorder asking 10 ms of PipeWire sets the whole graph, the player's
  // stream included, to cycles of 512 samples (10.7 ms), which a busy
  // machine without real-time scheduling misses, a cycle of silence each
  // time; at 40 ms the player's own stream (refilled in 20 ms steps) sets
  // the cycle, as it does on a desktop.
  int RecorderLatencyMsec() const { return kind_ == SoundServerKind::kPipeWire ? 40 : 10; }

 private:
  void StartPulseAudio(const SoundServerOptions& options);
  void StartPipeWire(const SoundServerOptions& options);
  pid_t Spawn(const std::vector<std::string>& command, const std::string& log);
  bool WaitUntilAnswering(std::chrono::steady_clock::time_point deadline);
  void Cleanup();

  SoundServerKind kind_;
  std::string folder_;
  std::vector<std::string> environment_;  // the server's and its tools' own
  std::vector<std::string> client_environment_;
  std::vector<pid_t> processes_;  // in the order started
  std::vector<int> connections_;  // held open by FillConnections
  pid_t server_ = -1;             // the one that speaks to clients
};

// parec recording the monitor of the sink "cap": signed 16-bit samples, one
// channel, at the sink's own rate (so that the server resamples nothing on
// the way back), written to a file as they come. It asks the server for
// `latency_msec` of latency (0: the server's RecorderLatencyMsec()): short,
// so that the file keeps up with what the sink plays. PipeWire runs its
// whole graph at the shortest latency any of its streams asks for, so that
// every player there then has that cycle to meet too.
class MonitorRecording {
 public:
  MonitorRecording(const SoundServer& server, std::string path, int latency_msec = 0);
  // Stops the recorder.
  ~MonitorRecording();
  MonitorRecording(const MonitorRecording&) = delete;
  MonitorRecording& operator=(const MonitorRecording&) = delete;

  std::uint32_t Rate() const { return rate_; }
  const std::string& Path() const { return path_; }
  // Samples recorded so far.
  std::uint64_t Samples() const;
  // Waits until at least `count` samples are there, at most `limit`.
  bool WaitForSamples(std::uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Stops the recorder and returns every sample, as -1..1.
  std::vector<float> Finish();

 private:
  std::string path_;
  std::uint32_t rate_;
  pid_t recorder_ = -1;
};

}  // namespace tarvol::testing
