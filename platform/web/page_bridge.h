#pragma once
// The page's side of the web platform: the functions the page's script
// provides (page_bridge.js), through which the ports reach the terminal
// emulator, the typed bytes, the audio output and the page's clock. Every
// call goes from the program to the page, never back: the page keeps what
// arrives (typed bytes, the audio's progress) until the program asks for it,
// so nothing enters the program while it is suspended in a wait.

#include <cstddef>
#include <cstdint>

namespace tarvol::platform {

// How often a wait that a typed byte can end looks up meanwhile, to keep the
// sound coming: every wait of the page's ports pauses in slices this long.
inline constexpr int kPageWaitSliceMilliseconds = 40;

}  // namespace tarvol::platform

extern "C" {

// Sends bytes to the terminal emulator, as a program writes to its terminal.
void tarvol_page_write(const char* bytes, std::size_t size);

// The terminal emulator's size in cells.
int tarvol_page_columns();
int tarvol_page_rows();

// Moves up to `capacity` of the bytes typed (or answered by the terminal)
// since the last call into `bytes`; returns how many.
std::size_t tarvol_page_take_input(std::uint8_t* bytes, std::size_t capacity);

// Throws away every byte typed and not yet taken.
void tarvol_page_discard_input();

// The audio output's sample rate, or 0 when the page has no audio output
// (the program then plays on the silent clock).
double tarvol_page_audio_rate();

// How many of the samples sent so far the audio output has played.
double tarvol_page_audio_played();

// Queues `count` samples (-1..1) for the audio output, after those sent before.
void tarvol_page_audio_send(const float* samples, std::size_t count);

// The page's clock: milliseconds, never going back.
double tarvol_page_now();

// Suspends the program (Asyncify) and lets the page run, until `milliseconds`
// have passed or a byte is typed, whichever comes first.
void tarvol_page_wait(int milliseconds);

// Tells the page what the program is doing, for its status line and its
// controls; `state` is one of
//   "asking"   the seed prompt waits for a song number
//   "playing"  the melody's first tone is queued
//   "ending"   the main sequence has ended: `error_code` is the end's
//              ErrorCode (0 a normal end) and `message` its text ("*Break*",
//              "Overflow"; `size` bytes, none for a normal end)
// and for the first two `error_code` is 0 and `message` empty.
void tarvol_page_state(const char* state, int error_code, const char* message, std::size_t size);

// Tells the page the song number the melody plays (-32768..32767), just
// before "playing": the number the prompt accepted, however it was typed
// ("42", "4.2E1", "&H2A"), or the first edition's own.
void tarvol_page_song(int song);

// The name of the voice the visitor chose for this run ("ideal", "pc"),
// written into `name` as tarvol_page_edition writes the edition.
void tarvol_page_voice(char* name, std::size_t capacity);

// The edition to run ("tarvol", "tarvol2", "tarvol3"), written into `name`
// (at most capacity - 1 bytes and a terminating zero).
void tarvol_page_edition(char* name, std::size_t capacity);

}  // extern "C"
