#include "platform/sound/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvol::platform {
namespace {

TEST(ShownText, KeepsPrintableAsciiAndShowsEveryOtherByte) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"unix:/run/user/1000/pulse/native", "unix:/run/user/1000/pulse/native"},
      {"", ""},
      {"\x1b[2J", "\\x1b[2J"},  // Esc
      {"tcp:\x9b"
       "2Jhost",
       "tcp:\\x9b2Jhost"},  // CSI as one C1 byte
      {"a\x85"
       "b\x90q\x9c",
       "a\\x85b\\x90q\\x9c"},  // NEL, DCS, ST
      {"\r\n\t\x07\x7f", "\\x0d\\x0a\\x09\\x07\\x7f"},
      {"caf\xc3\xa9", "caf\\xc3\\xa9"},  // UTF-8 shown byte by byte
      {"C:\\x1b", "C:\\\\x1b"},          // a backslash cannot fake an escape
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownText(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace tarvol::platform
