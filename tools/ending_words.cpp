#include "tools/ending_words.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tarvol::tools {

namespace {

// Two slots: the words are changed in the one not in use and then made the
// current one, so that a signal at any moment finds whole words.
struct Words {
  char bytes[512];
  std::size_t size = 0;
  int descriptor = -1;
};
Words slots[2];
std::atomic<int> current = -1;  // the slot said on a signal; -1: none

}  // namespace

void SetEndingWords(int descriptor, std::string_view bytes) {
  if (bytes.empty()) {
    current = -1;
    return;
  }
  const int next = current.load() == 0 ? 1 : 0;
  Words& words = slots[next];
  words.size = std::min(bytes.size(), sizeof words.bytes);
  std::memcpy(words.bytes, bytes.data(), words.size);
  words.descriptor = descriptor;
  current = next;
}

void SayEndingWords() {
  const int slot = current.exchange(-1);
  if (slot < 0) return;
  const Words& words = slots[slot];
  const int kept = errno;
  std::size_t at = 0;
  while (at < words.size) {
    const ssize_t written = write(words.descriptor, words.bytes + at, words.size - at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    at += static_cast<std::size_t>(written);
  }
  errno = kept;
}

}  // namespace tarvol::tools
