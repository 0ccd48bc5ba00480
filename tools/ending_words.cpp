#include "tools/ending_words.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tarvol::tools {

namespace {

char words[512];
std::atomic<int> words_descriptor = -1;
std::atomic<std::size_t> words_size = 0;  // 0 while the words are changed

}  // namespace

void SetEndingWords(int descriptor, std::string_view bytes) {
  words_size = 0;
  const std::size_t size = std::min(bytes.size(), sizeof words);
  std::memcpy(words, bytes.data(), size);
  words_descriptor = descriptor;
  words_size = size;
}

void SayEndingWords() {
  const std::size_t size = words_size.exchange(0);
  if (size == 0) return;
  const int kept = errno;
  std::size_t at = 0;
  while (at < size) {
    const ssize_t written = write(words_descriptor.load(), words + at, size - at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    at += static_cast<std::size_t>(written);
  }
  errno = kept;
}

}  // namespace tarvol::tools
