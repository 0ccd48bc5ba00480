// One file for both servers and the recorder: they share the helpers that
// start, wait for and stop processes (a little over 400 lines).
#include "tests/sound_server.h"

#include "testing/child_process.h"
#include "tests/test_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace tarvol::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Between two looks at something no event announces (a server that starts
// answering, a process that ends): short, and every such wait is bounded.
constexpr auto kLookAgain = std::chrono::milliseconds(10);
// Connections PulseAudio's native protocol takes at once.
constexpr int kServerConnections = 64;

// Starts `command` (looked up on PATH) with `environment`, its output to
// `output` (appended; "" = /dev/null), input from /dev/null. It dies with
// the thread that started it, so that nothing outlives a test runner that
// was killed.
pid_t Start(const std::vector<std::string>& command, std::vector<std::string> environment,
            const std::string& output) {
  std::vector<std::string> arguments = command;
  std::vector<char*> argument_pointers = Pointers(arguments);
  std::vector<char*> environment_pointers = Pointers(environment);
  const int out = open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                       0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    SettleChild();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execvpe(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
    _exit(127);
  }
  close(out);
  close(in);
  if (child < 0) throw std::runtime_error("cannot start " + command[0]);
  return child;
}

// Waits for the process to end, at most `limit`; its wait status, or -1.
int Reap(pid_t process, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(process, &status, WNOHANG);
    if (done == process || (done < 0 && errno != EINTR)) return done == process ? status : -1;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(kLookAgain);
  }
}

// Ends a process we started: SIGTERM, and SIGKILL when it lingers.
void Stop(pid_t process) {
  if (process <= 0) return;
  kill(process, SIGTERM);
  kill(process, SIGCONT);  // a stopped one, too
  if (Reap(process, std::chrono::seconds(5)) != -1) return;
  kill(process, SIGKILL);
  Reap(process, std::chrono::seconds(5));
}

// Runs a command to its end, at most `limit`; its exit status (-1 when it
// had to be killed), its output appended to `output` when not null.
int Run(const std::vector<std::string>& command, const std::vector<std::string>& environment,
        std::string* output, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  char name[] = "/tmp/tarvol-run-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  const pid_t process = Start(command, environment, name);
  int status = Reap(process, limit);
  if (status == -1) {
    kill(process, SIGKILL);
    Reap(process, std::chrono::seconds(5));
  }
  if (output != nullptr) *output += ReadFile(name);
  std::remove(name);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes `text` to `path`, making its folders.
void WriteSetting(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

bool WaitForPath(const std::string& path, Clock::time_point deadline) {
  while (!std::filesystem::exists(path)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookAgain);
  }
  return true;
}

}  // namespace

SoundServer::SoundServer(SoundServerOptions options, std::chrono::milliseconds limit) : kind_(options.kind) {
  char name[] = "/tmp/tarvol-sound-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("no folder for the sound server");
  folder_ = name;
  std::filesystem::create_directories(folder_ + "/run");
  std::filesystem::create_directories(folder_ + "/home");
  chmod((folder_ + "/run").c_str(), 0700);
  const std::vector<std::string> own = {"XDG_RUNTIME_DIR=" + folder_ + "/run", "HOME=" + folder_ + "/home",
                                        "PULSE_SERVER=unix:" + Socket()};
  environment_ = ChildEnvironment(own);
  client_environment_ = own;
  const auto deadline = Clock::now() + limit;
  try {
    if (options.kind == SoundServerKind::kPulseAudio) {
      StartPulseAudio(options);
      if (!WaitUntilAnswering(deadline)) throw std::runtime_error("the PulseAudio server does not answer");
    } else {
      StartPipeWire(options);
      if (!WaitUntilAnswering(deadline)) throw std::runtime_error("PipeWire's PulseAudio service does not answer");
      if (options.null_sink) {
        std::string said;
        if (Run({"pactl", "load-module", "module-null-sink", "sink_name=cap"}, environment_, &said) != 0 ||
            Run({"pactl", "set-default-sink", "cap"}, environment_, &said) != 0) {
          throw std::runtime_error("PipeWire takes no null sink: " + said);
        }
        // The sink is there once the session manager has linked it up.
        while (SinkRate() == 0) {
          if (Clock::now() >= deadline) throw std::runtime_error("PipeWire's null sink does not appear");
          std::this_thread::sleep_for(kLookAgain);
        }
      }
    }
  } catch (const std::runtime_error& e) {
    const std::string log = Log();
    Cleanup();
    throw std::runtime_error(std::string(e.what()) + "\n" + log);
  }
}

void SoundServer::StartPulseAudio(const SoundServerOptions& options) {
  std::vector<std::string> command = {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                                      "--use-pid-file=no"};
  command.push_back("--load=module-native-protocol-unix");
  if (options.null_sink) {
    std::string sink = "--load=module-null-sink sink_name=cap";
    if (options.sink_rate != 0) sink += " rate=" + std::to_string(options.sink_rate);
    command.push_back(sink);
  }
  processes_.push_back(server_ = Spawn(command, "server.log"));
}

void SoundServer::StartPipeWire(const SoundServerOptions&) {
  const std::string bus = folder_ + "/run/bus";
  const std::string address = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus;
  // The session manager reads its settings and keeps its state under the
  // server's own HOME, whatever the machine's XDG folders say.
  const std::string config = folder_ + "/home/.config";
  environment_ = ChildEnvironment({client_environment_[0], client_environment_[1], client_environment_[2], address,
                                   "XDG_CONFIG_HOME=" + config, "XDG_STATE_HOME=" + folder_ + "/home/.local/state",
                                   "XDG_DATA_HOME=" + folder_ + "/home/.local/share"});
  client_environment_.push_back(address);
  // Without its Bluetooth monitor: that asks logind which seat is active,
  // and where logind is not running (a container, a chroot, a machine
  // without systemd) the session manager ends at once, so that no stream
  // would ever be linked to the null sink. The tests play through the null
  // sink alone. (The first file is read by WirePlumber 0.4, before its own
  // 90-enable-all.lua starts the monitors; the second by 0.5 and later.)
  WriteSetting(config + "/wireplumber/bluetooth.lua.d/80-tarvol-tests.lua", "bluez_monitor.enabled = false\n");
  WriteSetting(config + "/wireplumber/wireplumber.conf.d/90-tarvol-tests.conf",
            "wireplumber.profiles = {\n  main = {\n    monitor.bluez = disabled\n    support.logind = disabled\n  }\n}\n");
  processes_.push_back(Spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus}, "dbus.log"));
  if (!WaitForPath(bus, Clock::now() + std::chrono::seconds(10))) throw std::runtime_error("no D-Bus session");
  processes_.push_back(Spawn({"pipewire"}, "pipewire.log"));
  if (!WaitForPath(folder_ + "/run/pipewire-0", Clock::now() + std::chrono::seconds(10))) {
    throw std::runtime_error("pipewire does not start");
  }
  processes_.push_back(Spawn({"wireplumber"}, "wireplumber.log"));
  // The session manager is up once it has made its store of the default
  // devices: until then the PulseAudio service turns a null sink or a
  // default sink down ("Not supported").
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::string metadata;
    Run({"pw-cli", "ls", "Metadata"}, environment_, &metadata);
    if (metadata.find("metadata.name = \"default\"") != std::string::npos) break;
    if (Clock::now() >= deadline) throw std::runtime_error("WirePlumber does not start");
    std::this_thread::sleep_for(kLookAgain);
  }
  processes_.push_back(server_ = Spawn({"pipewire-pulse"}, "pipewire-pulse.log"));
}

pid_t SoundServer::Spawn(const std::vector<std::string>& command, const std::string& log) {
  return Start(command, environment_, folder_ + "/" + log);
}

bool SoundServer::WaitUntilAnswering(Clock::time_point deadline) {
  while (Pactl({"info"}) != 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookAgain);
  }
  return true;
}

int SoundServer::Pactl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command = {"pactl"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return Run(command, environment_, nullptr);
}

std::uint32_t SoundServer::SinkRate() const {
  std::string sinks;
  if (Run({"pactl", "list", "sinks", "short"}, environment_, &sinks) != 0) return 0;
  // "0	cap	module-null-sink.c	s16le 2ch 44100Hz	SUSPENDED"
  static const std::regex line(R"((^|\n)\d+\tcap\t[^\n]*?(\d+)Hz)");
  std::smatch match;
  return std::regex_search(sinks, match, line) ? static_cast<std::uint32_t>(std::stoul(match[2])) : 0;
}

void SoundServer::SignalServer(int signal) {
  if (!processes_.empty()) kill(server_, signal);
}

void SoundServer::Kill() {
  for (int fd : connections_) close(fd);
  connections_.clear();
  for (auto process = processes_.rbegin(); process != processes_.rend(); ++process) Stop(*process);
  processes_.clear();
}

namespace {

// A connection to the server's socket that says nothing: the server counts
// it as a client from the moment it takes it in, and drops it, closing the
// socket, when it already has all it takes.
int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    close(fd);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has closed the connection (it reads as ended).
bool Dropped(int fd, std::chrono::milliseconds wait) {
  pollfd look{fd, POLLIN, 0};
  if (poll(&look, 1, static_cast<int>(wait.count())) <= 0) return false;
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

}  // namespace

bool SoundServer::FillConnections() {
  // The server takes connections in the order they come: of one more than
  // it takes, it drops the last (more, if clients of its own, such as the
  // look that found it answering, still hold a slot).
  for (int i = 0; i <= kServerConnections; ++i) {
    const int fd = Connect(Socket());
    if (fd < 0) return false;
    connections_.push_back(fd);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  auto drop_those_dropped = [this] {
    const auto before = connections_.size();
    std::erase_if(connections_, [](int fd) {
      if (!Dropped(fd, std::chrono::milliseconds(0))) return false;
      close(fd);
      return true;
    });
    return connections_.size() < before;
  };
  while (!drop_those_dropped()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookAgain);
  }
  // A slot an earlier client held may have come free as the server took
  // these in: one more connection, made now that the server has dropped
  // some, finds the server full only once every such slot is taken.
  for (;;) {
    const int probe = Connect(Socket());
    if (probe < 0) return false;
    if (Dropped(probe, std::chrono::milliseconds(2000))) {
      close(probe);
      break;
    }
    connections_.push_back(probe);
    if (Clock::now() >= deadline) return false;
  }
  return Pactl({"info"}) != 0;
}

std::string SoundServer::Log() const {
  std::string log;
  for (const char* name : {"server.log", "dbus.log", "pipewire.log", "wireplumber.log", "pipewire-pulse.log"}) {
    const std::string text = ReadFile(folder_ + "/" + name);
    if (!text.empty()) log += std::string("--- ") + name + "\n" + text;
  }
  return log;
}

SoundServer::~SoundServer() { Cleanup(); }

void SoundServer::Cleanup() {
  Kill();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

MonitorRecording::MonitorRecording(const SoundServer& server, std::string path, int latency_msec)
    : path_(std::move(path)), rate_(server.SinkRate()) {
  if (latency_msec == 0) latency_msec = server.RecorderLatencyMsec();
  if (rate_ == 0) throw std::runtime_error("the server has no sink to record");
  std::remove(path_.c_str());
  // parec writes raw samples to its standard output: a shell-free redirect.
  std::vector<std::string> environment = ChildEnvironment(server.ClientEnvironment());
  const int out = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> command = {"parec",      "-d",         "cap.monitor",       "--format=s16le",
                                      "--rate=" + std::to_string(rate_), "--channels=1", "--raw",
                                      "--latency-msec=" + std::to_string(latency_msec)};
  std::vector<char*> argument_pointers = Pointers(command);
  std::vector<char*> environment_pointers = Pointers(environment);
  const pid_t parent = getpid();
  recorder_ = fork();
  if (recorder_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    SettleChild();
    // On a busy machine a recorder that reads late loses samples (the server
    // drops what it could not hand over): real-time priority where granted.
    sched_param priority{};
    priority.sched_priority = 10;
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0) setpriority(PRIO_PROCESS, 0, -10);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvpe(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
    _exit(127);
  }
  close(out);
  if (recorder_ < 0) throw std::runtime_error("cannot start parec");
}

MonitorRecording::~MonitorRecording() { Stop(recorder_); }

std::uint64_t MonitorRecording::Samples() const {
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path_, error);
  return error ? 0 : bytes / 2;
}

bool MonitorRecording::WaitForSamples(std::uint64_t count, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (Samples() < count) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookAgain);
  }
  return true;
}

std::vector<float> MonitorRecording::Finish() {
  Stop(recorder_);
  recorder_ = -1;
  const std::string bytes = ReadFile(path_);
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t value;
    std::memcpy(&value, bytes.data() + 2 * i, 2);
    samples[i] = static_cast<float>(value) / 32768.0f;
  }
  return samples;
}

}  // namespace tarvol::testing
