#pragma once
// Keeping the audio libraries quiet: SDL and the libraries it loads (ALSA's
// above all) print to standard error while they look for a device, and some
// from the audio thread later on. None of it may reach the user's terminal.

#include <string>

namespace tarvol::platform {

// While alive, whatever is written to standard error goes to /dev/null.
class QuietStandardError {
 public:
  QuietStandardError();
  ~QuietStandardError();
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

// Starts SDL's audio, its own log and ALSA's error printer silenced for the
// rest of the run, SDL's signal handlers left out (the program has its own);
// `application_name` names the program to the sound server. False with SDL's
// reason when it cannot. Call it with standard error quiet; stop it with
// SDL_QuitSubSystem(SDL_INIT_AUDIO).
bool StartAudioLibrary(const std::string& application_name, std::string* why);

}  // namespace tarvol::platform
