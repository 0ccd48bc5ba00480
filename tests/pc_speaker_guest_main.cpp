// Runs inside the virtual PC of the PC-speaker test: one player on a
// pseudo-terminal of its own, as the user given, with the speaker chosen or
// not; every event that reaches the speaker read back from its input device
// with its time; a key at a given moment; the terminal's modes compared
// before and after. Reports one line per fact on standard output, each
// starting with the run's label, for the host to check:
//
//   LABEL event NANOSECONDS VALUE   an SND_TONE event (CLOCK_MONOTONIC)
//   LABEL key NANOSECONDS           the key was written to the terminal
//   LABEL kill NANOSECONDS          the program was killed (SIGKILL) instead
//   LABEL line TEXT                 a line the program wrote, escaped
//   LABEL exit STATUS               how the program ended
//   LABEL terminal SAME|CHANGED     its modes after the run, against before
//   LABEL done
//
// Usage: pc_speaker_guest LABEL UID AUDIO CHANGES DELAY_MS PROGRAM [kill]
//   AUDIO    TARVOL_AUDIO's value, "-" for unset
//   CHANGES  the key comes DELAY_MS after the speaker's CHANGES-th tone;
//            0: DELAY_MS after the program took the terminal
//   kill     SIGKILL in the key's place
// Every wait is bounded (20 s of the guest's time).

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long long kLongestWaitNanoseconds = 20'000'000'000;

long long Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

std::string FirstLine(const std::string& file) {
  std::string line;
  if (FILE* in = std::fopen(file.c_str(), "r")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, in)) line = buffer;
    std::fclose(in);
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The speaker's event node, read-only, its events stamped on CLOCK_MONOTONIC; -1 without one.
int OpenSpeakerForReading() {
  DIR* folder = opendir("/sys/class/input");
  if (folder == nullptr) return -1;
  int node = -1;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.rfind("event", 0) != 0) continue;
    if (FirstLine("/sys/class/input/" + name + "/device/name") != "PC Speaker") continue;
    node = open(("/dev/input/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    break;
  }
  closedir(folder);
  if (node >= 0) {
    int clock = CLOCK_MONOTONIC;
    ioctl(node, EVIOCSCLOCKID, &clock);
  }
  return node;
}

void Report(const char* label, const std::string& what) { std::printf("%s %s\n", label, what.c_str()); }

// The program's output as lines, control bytes escaped.
void ReportLines(const char* label, const std::string& output) {
  std::string line;
  for (const char c : output) {
    if (c == '\n' || c == '\r') {
      if (!line.empty()) Report(label, "line " + line);
      line.clear();
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      line += escaped;
    } else {
      line += c;
    }
  }
  if (!line.empty()) Report(label, "line " + line);
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && !(argc == 8 && std::strcmp(argv[7], "kill") == 0)) {
    std::fprintf(stderr, "usage: pc_speaker_guest LABEL UID AUDIO CHANGES DELAY_MS PROGRAM [kill]\n");
    return 2;
  }
  const char* label = argv[1];
  const uid_t uid = static_cast<uid_t>(std::atoi(argv[2]));
  const std::string audio = argv[3];
  const int changes_before_key = std::atoi(argv[4]);
  const long long delay = std::atoll(argv[5]) * 1'000'000;
  const char* program = argv[6];
  const bool kills = argc == 8;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const int speaker = OpenSpeakerForReading();
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return 1;
  const std::string slave_name = ptsname(terminal);
  chown(slave_name.c_str(), uid, 0);
  const winsize size{25, 80, 0, 0};
  ioctl(terminal, TIOCSWINSZ, &size);
  termios before{};
  tcgetattr(terminal, &before);

  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    clearenv();
    setenv("TERM", "xterm", 1);
    setenv("PATH", "/bin", 1);
    if (audio != "-") setenv("TARVOL_AUDIO", audio.c_str(), 1);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }

  std::string output;
  const long long start = Now();
  long long key_at = -1;  // when the key is due, once known
  bool key_sent = false;
  int tones = 0;
  int status = 0;
  bool exited = false;
  long long silent_since = -1;  // the speaker's last silence after the key
  for (;;) {
    const long long now = Now();
    if (now - start > kLongestWaitNanoseconds) {
      Report(label, "timeout");
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      exited = true;
      break;
    }
    if (!key_sent && key_at >= 0 && now >= key_at) {
      if (kills) {
        key_sent = kill(child, SIGKILL) == 0;
        Report(label, "kill " + std::to_string(Now()));
      } else {
        key_sent = write(terminal, " ", 1) == 1;
        Report(label, "key " + std::to_string(Now()));
      }
    }
    if (!exited && waitpid(child, &status, WNOHANG) == child) exited = true;
    // Done once the program is gone and the speaker has been silent a while.
    if (exited && (speaker < 0 || (silent_since >= 0 && now - silent_since > 200'000'000) ||
                   (tones == 0 && now - start > 1'000'000'000))) {
      break;
    }
    pollfd ready[2] = {{terminal, POLLIN, 0}, {speaker, POLLIN, 0}};
    int timeout = 20;
    if (key_at >= 0 && !key_sent) timeout = static_cast<int>(std::max(0LL, (key_at - now) / 1'000'000));
    poll(ready, speaker >= 0 ? 2 : 1, std::min(timeout, 20));
    if (ready[0].revents & POLLIN) {
      char buffer[4096];
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
        // The cursor question: answered, as a terminal would.
        if (output.find("\x1b[6n") != std::string::npos && output.find("\x1b[6n") == output.size() - 4) {
          [[maybe_unused]] const ssize_t answered = write(terminal, "\x1b[24;1R", 7);
        }
        // The screen taken (the cursor hidden): the key's time, when it goes by that.
        if (changes_before_key == 0 && key_at < 0 && output.find("\x1b[?25l") != std::string::npos) {
          key_at = Now() + delay;
        }
      }
    }
    if (speaker >= 0 && (ready[1].revents & POLLIN)) {
      input_event event{};
      while (read(speaker, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
        if (event.type != EV_SND || event.code != SND_TONE) continue;
        const long long at = event.input_event_sec * 1'000'000'000LL + event.input_event_usec * 1'000LL;
        Report(label, "event " + std::to_string(at) + " " + std::to_string(event.value));
        if (event.value != 0) {
          ++tones;
          silent_since = -1;
          if (changes_before_key > 0 && tones == changes_before_key) key_at = at + delay;
        } else if (key_sent || exited) {
          silent_since = Now();
        }
      }
    }
  }
  // Whatever the program still wrote.
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN)) break;
    char buffer[4096];
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ReportLines(label, output);
  Report(label, "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
  termios after{};
  tcgetattr(terminal, &after);
  Report(label, std::string("terminal ") + (SameModes(before, after) ? "SAME" : "CHANGED"));
  Report(label, "done");
  return 0;
}
