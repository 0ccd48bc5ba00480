#include "platform/linux/sound/quiet_audio_libraries.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/sound/shown_text.h"

namespace tarvol::platform {

namespace {

void IgnoreSdlLog(void*, int, SDL_LogPriority, const char*) {}

extern "C" void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// SDL's own log (its disk driver warns on every open) and libasound's error
// printer, which SDL loads at run time and which prints from the audio
// thread too.
void SilenceAudioLibraries() {
  SDL_LogSetOutputFunction(IgnoreSdlLog, nullptr);
  if (void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD)) {
    using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(ErrorHandler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
      set(IgnoreAlsaError);
    }
    dlclose(alsa);
  }
}

}  // namespace

QuietStandardError::QuietStandardError() {
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  if (null >= 0) close(null);
}

QuietStandardError::~QuietStandardError() {
  std::fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
}

bool StartAudioLibrary(const std::string& application_name, std::string* why) {
  // SDL must not take SIGINT and SIGTERM: the program handles them itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, application_name.c_str());
  SDL_LogSetOutputFunction(IgnoreSdlLog, nullptr);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *why = ShownText(SDL_GetError());  // it may quote SDL_AUDIODRIVER
    return false;
  }
  SilenceAudioLibraries();
  return true;
}

}  // namespace tarvol::platform
