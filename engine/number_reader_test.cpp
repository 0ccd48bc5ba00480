#include "engine/number_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/extended_real.h"

namespace tarvol {
namespace {

std::uint64_t BitsOfDouble(double value) { return std::bit_cast<std::uint64_t>(value); }

// The note text's eight items: each one's binary64 value and the Single
// stored from it.
TEST(NumberReader, NoteTextWorkedValues) {
  struct Case {
    const char* text;
    std::uint64_t binary64;
    std::uint32_t single;
  };
  const Case cases[] = {
      {"261.630", 0x40705A147AE147AE, 0x4382D0A4}, {"293.660", 0x40725A8F5C28F5C3, 0x4392D47B},
      {"329.630", 0x40749A147AE147AE, 0x43A4D0A4}, {"349.230", 0x4075D3AE147AE148, 0x43AE9D71},
      {"392", 0x4078800000000000, 0x43C40000},     {"440", 0x407B800000000000, 0x43DC0000},
      {"493.880", 0x407EDE147AE147AE, 0x43F6F0A4}, {"523.250", 0x40805A0000000000, 0x4402D000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const NumberRead<NumberItem> item = ReadNumber(c.text, 0);
    ASSERT_EQ(item.error, 0);
    EXPECT_EQ(BitsOfDouble(item.value.value), c.binary64);
    const NumberRead<Single> single = ReadSingle(c.text, 0);
    ASSERT_EQ(single.error, 0);
    EXPECT_EQ(BitsOf(single.value), c.single);
    EXPECT_EQ(single.next, std::string_view(c.text).size());
  }

  // The same items read one after another from the note text, as the engine does.
  const std::string_view note_text = " 261.630,293.660,329.630,349.230,392,440,493.880,523.250,32767";
  std::size_t position = 0;
  for (const Case& c : cases) {
    const NumberRead<Single> single = ReadSingle(note_text, position);
    ASSERT_EQ(single.error, 0);
    EXPECT_EQ(BitsOf(single.value), c.single) << c.text;
    ASSERT_LT(single.next, note_text.size());
    ASSERT_EQ(note_text[single.next], ',');
    position = single.next + 1;
  }
}

struct SyntaxCase {
  std::string text;
  std::size_t position;
  int error;
  double value;  // compared by bits, so that +0 and -0 differ
  bool plain_whole;
  std::size_t next;
};

void ExpectReads(const std::vector<SyntaxCase>& cases) {
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\" from " + std::to_string(c.position));
    const NumberRead<NumberItem> read = ReadNumber(c.text, c.position);
    EXPECT_EQ(read.error, c.error);
    if (read.error == 0 && c.error == 0) {
      EXPECT_EQ(BitsOfDouble(read.value.value), BitsOfDouble(c.value)) << read.value.value;
      EXPECT_EQ(read.value.plain_whole, c.plain_whole);
      EXPECT_EQ(read.next, c.next);
    }
  }
}

// The reader's edge cases, and the syntax rules one by one.
TEST(NumberReader, Syntax) {
  ExpectReads({
      // Listed edge cases.
      {"392", 0, 0, 392, true, 3},
      {"&HFFFF", 0, 0, -1, true, 6},
      {"&H8000", 0, 0, -32768, true, 6},
      {"&H", 0, 0, 0, true, 2},
      {"&17", 0, 0, 15, true, 3},
      {"1 2", 0, 0, 12, true, 3},
      {"1E", 0, 0, 1, false, 2},
      {"-0", 0, 0, 0.0, true, 2},  // zero keeps the positive sign
      // Blanks before: space, tab and line feed; a carriage return only
      // inside a decimal item, where it is ignored like the others.
      {" \t\n5", 0, 0, 5, true, 4},
      {"\r5", 0, 0, 5, true, 2},
      {"5\r\n ,", 0, 0, 5, true, 4},
      {"&H5\r", 0, 0, 5, true, 3},
      {"- 1 .\t2 5 e - 1", 0, 0, -0.125, false, 15},
      // Other bases: either case; a digit of the wrong base ends the item.
      {"&hff", 0, 0, 255, true, 4},
      {"&o17", 0, 0, 15, true, 4},
      {"&O78", 0, 0, 7, true, 3},
      {"&HFG", 0, 0, 15, true, 3},
      {"&H 1", 0, 0, 0, true, 3},  // no blanks inside a based item
      {"&", 0, 0, 0, true, 1},
      {"&X", 0, 0, 0, true, 1},
      {"&H10000", 0, 0, 65536, true, 7},
      {"&HFFFFFFFF", 0, 0, -1, true, 10},
      {"&H80000000", 0, 0, -2147483648.0, true, 10},
      {"&H0000000000FFFF", 0, 0, -1, true, 16},  // leading zeros take no bits
      {"&37777777777", 0, 0, -1, true, 12},
      {"&H100000000", 0, kOverflow, 0, true, 0},  // beyond 32 bits: our choice
      {"&40000000000", 0, kOverflow, 0, true, 0},
      {"&H100000000&", 0, kOverflow, 0, true, 0},
      // Type suffixes on based items: "&" asks for the 32-bit pattern.
      {"&HFFFF&", 0, 0, 65535, true, 7},
      {"&H8000&", 0, 0, 32768, true, 7},
      {"&HFFFF%", 0, 0, -1, true, 7},
      {"&H10000%", 0, kTypeMismatch, 0, true, 0},
      {"&HFFFF!", 0, 0, -1, true, 7},
      // Decimal forms.
      {"+7", 0, 0, 7, true, 2},
      {".5", 0, 0, 0.5, false, 2},
      {"5.", 0, 0, 5, false, 2},
      {"0.0625", 0, 0, 0.0625, false, 6},
      {"007", 0, 0, 7, true, 3},
      {"1.2.3", 0, 0, 1.2, false, 3},
      {"1D2", 0, 0, 100, false, 3},
      {"1d+2", 0, 0, 100, false, 4},
      {"25e-2", 0, 0, 0.25, false, 5},
      {"1E2E3", 0, 0, 100, false, 3},
      {"1E5-3", 0, 0, 100000, false, 3},
      {"E5", 0, 0, 0, false, 2},  // no significand digit: zero
      {"0E999", 0, 0, 0, false, 5},
      {"", 0, 0, 0, true, 0},
      {"   ", 0, 0, 0, true, 3},
      {"+", 0, 0, 0, true, 1},
      {"-", 0, 0, 0, true, 1},
      {".", 0, 0, 0, false, 1},
      {"--5", 0, 0, 0, true, 1},
      {"seven", 0, 0, 0, true, 0},
      // Decimal suffixes.
      {"12%", 0, 0, 12, true, 3},
      {"12 % ,", 0, 0, 12, true, 5},
      {"-32768%", 0, 0, -32768, true, 7},
      {"32767%", 0, 0, 32767, true, 6},
      {"32768%", 0, kTypeMismatch, 0, true, 0},
      {"40000%", 0, kTypeMismatch, 0, true, 0},
      {"1.5%", 0, kTypeMismatch, 0, true, 0},
      {"1.0%", 0, kTypeMismatch, 0, true, 0},
      {"1E2%", 0, kTypeMismatch, 0, true, 0},
      {"1E999%", 0, kTypeMismatch, 0, true, 0},  // mismatch before overflow
      {"40000&", 0, 0, 40000, true, 6},
      {"2147483647&", 0, 0, 2147483647.0, true, 11},
      {"-2147483648&", 0, 0, -2147483648.0, true, 12},
      {"2147483648&", 0, kTypeMismatch, 0, true, 0},
      {"1.5&", 0, kTypeMismatch, 0, true, 0},
      {"1.5!", 0, 0, 1.5, false, 4},
      {"1.5#", 0, 0, 1.5, false, 4},
      {"1E999#", 0, kOverflow, 0, false, 0},
      // What follows is the caller's; next is after the trailing blanks.
      {"1,2", 0, 0, 1, true, 1},
      {"1,2", 2, 0, 2, true, 3},
      {"7 apples", 0, 0, 7, true, 2},
      {"12-", 0, 0, 12, true, 2},
      {"12%  x", 0, 0, 12, true, 5},
      {"5", 9, 0, 0, true, 1},  // a position past the end reads the empty rest
  });
}

// The reader looks at 255 characters from the first one after the leading
// blanks, or after the base prefix; what lies beyond is as if the text ended.
TEST(NumberReader, LooksAtMost255Characters) {
  const std::string zeros(300, '0');
  const std::string long_item = "1" + zeros;  // 1 followed by 254 zeros is looked at
  const NumberRead<NumberItem> expected = ReadNumber("1E254", 0);
  ASSERT_EQ(expected.error, 0);

  const NumberRead<NumberItem> item = ReadNumber(long_item, 0);
  ASSERT_EQ(item.error, 0);
  EXPECT_EQ(BitsOfDouble(item.value.value), BitsOfDouble(expected.value.value));
  EXPECT_EQ(item.next, 255u);

  const NumberRead<NumberItem> after_blanks = ReadNumber("     " + long_item, 0);
  ASSERT_EQ(after_blanks.error, 0);
  EXPECT_EQ(BitsOfDouble(after_blanks.value.value), BitsOfDouble(expected.value.value));
  EXPECT_EQ(after_blanks.next, 260u);

  // A suffix beyond the window is not seen: no type mismatch.
  const NumberRead<NumberItem> unseen_suffix = ReadNumber("1.5" + std::string(252, '0') + "%", 0);
  EXPECT_EQ(unseen_suffix.error, 0);
  EXPECT_EQ(unseen_suffix.next, 255u);

  const std::string based_last_seen = "&H" + std::string(254, '0') + "1";
  EXPECT_EQ(ReadNumber(based_last_seen, 0).value.value, 1);
  EXPECT_EQ(ReadNumber(based_last_seen, 0).next, 257u);
  const std::string based_unseen = "&H" + std::string(255, '0') + "1";
  EXPECT_EQ(ReadNumber(based_unseen, 0).value.value, 0);
  EXPECT_EQ(ReadNumber(based_unseen, 0).next, 257u);
}

// The seed prompt's lines, as ParseWholeNumber sees them: accepted when ReadWhole
// succeeds and nothing but blanks is left.
TEST(NumberReader, SeedPromptLines) {
  struct Case {
    const char* line;
    int error;
    Whole value;
    std::size_t next;
  };
  const Case cases[] = {
      {"42", 0, 42, 2},
      {"-32768", 0, -32768, 6},
      {"+7", 0, 7, 2},
      {" 7 ", 0, 7, 3},
      {"1 2", 0, 12, 3},
      {"12%", 0, 12, 3},
      {"3.5", 0, 4, 3},
      {"2.5", 0, 2, 3},
      {"-2.5", 0, -2, 4},
      {"1E3", 0, 1000, 3},
      {"&HFFFF", 0, -1, 6},
      {"", 0, 0, 0},
      {"    ", 0, 0, 4},
      {"32767.49", 0, 32767, 8},
      {"-32768.5", 0, -32768, 8},
      {"32767.5", kOverflow, 0, 0},
      {"40000", kOverflow, 0, 0},
      {"-32769", kOverflow, 0, 0},
      {"1E10", kOverflow, 0, 0},
      {"7 E5", kOverflow, 0, 0},
      {"40000&", kOverflow, 0, 0},
      {"&H10000", kOverflow, 0, 0},
      {"1E400", kOverflow, 0, 0},
      {"40000%", kTypeMismatch, 0, 0},
      {"1.5%", kTypeMismatch, 0, 0},
      // Read, but something is left: "Redo from start" alone.
      {"1,2", 0, 1, 1},
      {"7 apples", 0, 7, 2},
      {"seven", 0, 0, 0},
      {"12-", 0, 12, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const NumberRead<Whole> read = ReadWhole(c.line, 0);
    EXPECT_EQ(read.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(read.value, c.value);
      EXPECT_EQ(read.next, c.next);
    }
  }
}

// Digits after the 18th are dropped, not rounded: they can change neither a
// rounding decision nor an overflow.
TEST(NumberReader, DropsDigitsAfterTheEighteenth) {
  struct Case {
    const char* long_item;
    const char* first_18_digits;
  };
  const Case cases[] = {
      // 2^57 + 16, the midpoint between 2^57 and the next binary64, is
      // exactly 18 digits: it goes to the even 2^57. A 19th digit puts the
      // item above the midpoint, but the reader never sees it.
      {"144115188075855888.1", "144115188075855888"},
      {"144115188075855888999999", "144115188075855888E6"},  // and six of them
      // The 19th digit would take the item past DBL_MAX + half an ulp.
      {"1.797693134862315808E308", "1.79769313486231580E308"},
      {"261.630000000000000999", "261.63"},
      {"0.000123456789012345678999", "0.000123456789012345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_item);
    const NumberRead<NumberItem> long_read = ReadNumber(c.long_item, 0);
    const NumberRead<NumberItem> short_read = ReadNumber(c.first_18_digits, 0);
    ASSERT_EQ(long_read.error, 0);
    ASSERT_EQ(short_read.error, 0);
    EXPECT_EQ(BitsOfDouble(long_read.value.value), BitsOfDouble(short_read.value.value));
  }
  EXPECT_EQ(BitsOfDouble(ReadNumber("144115188075855888.1", 0).value.value), 0x4380000000000000u);
  // A correctly rounding conversion decides otherwise.
  EXPECT_EQ(BitsOfDouble(std::strtod("144115188075855888.1", nullptr)), 0x4380000000000001u);
  EXPECT_TRUE(std::isinf(std::strtod("1.797693134862315808E308", nullptr)));
}

// Values computed by an exact model of the method (Python integers): the
// table, one rounding per multiply, then binary64. Some differ in the last
// bit from the correctly rounded value; the reader gives the method's.
TEST(NumberReader, ExactModelValues) {
  struct Case {
    const char* text;
    int error;
    std::uint64_t binary64;
  };
  const Case cases[] = {
      {"287.7E-5", 0, 0x3F6791819D2391D6},    // correctly rounded: ...D5
      {"-8.209E-17", 0, 0xBC97A92C4220EFD6},  // correctly rounded: ...D7
      {"8.3E26", 0, 0x4585747AB143E354},      // correctly rounded: ...53
      {"123456789012345678901234567890", 0, 0x45F8EE90FF6C373E},
      {"0.000000000000000000000000000000012345678901234567890123", 0, 0x3950068E359DD3B0},
      {"3.14159265358979323846264338327950288", 0, 0x400921FB54442D18},
      {"1E-7", 0, 0x3E7AD7F29ABCAF48},
      {"1E23", 0, 0x44B52D02C7E14AF6},
      {"1E254", 0, 0x74AB4781EAD1989E},
      // Extremes: the top of the range, subnormals, zero and overflow.
      {"1.7976931348623157E308", 0, 0x7FEFFFFFFFFFFFFF},
      {"1.79769313486231580E308", 0, 0x7FEFFFFFFFFFFFFF},
      {"1.79769313486231581E308", kOverflow, 0},
      {"-1.79769313486231581E308", kOverflow, 0},
      {"1E309", kOverflow, 0},
      {"-1E309", kOverflow, 0},
      {"1E99999999999999999999", kOverflow, 0},
      {"2.2250738585072014E-308", 0, 0x0010000000000000},  // smallest normal
      {"2.225073858507201E-308", 0, 0x000FFFFFFFFFFFFF},   // largest subnormal
      {"1E-310", 0, 0x000012688B70E62B},
      {"-1E-310", 0, 0x800012688B70E62B},
      {"9.87654321098765432E-315", 0, 0x000000007726D8E9},
      {"4.9406564584124654E-324", 0, 0x0000000000000001},  // smallest subnormal
      {"2.4703282292062328E-324", 0, 0x0000000000000001},  // just above half of it
      {"2.4703282292062327E-324", 0, 0x0000000000000000},  // just below
      {"1E-400", 0, 0},
      {"-1E-400", 0, 0},  // zero keeps the positive sign
      {"1E-99999999999999999999", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const NumberRead<NumberItem> read = ReadNumber(c.text, 0);
    EXPECT_EQ(read.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(BitsOfDouble(read.value.value), c.binary64);
    }
  }
}

// Into a Single: binary64 to binary32, nearest, ties to even; Overflow beyond
// the binary32 range, silent underflow.
TEST(NumberReader, SingleDestination) {
  struct Case {
    const char* text;
    int error;
    std::uint32_t single;
  };
  const Case cases[] = {
      {"3.4028234663852886E38", 0, 0x7F7FFFFF},  // FLT_MAX
      {"3.40282356E38", 0, 0x7F7FFFFF},          // below FLT_MAX + half an ulp
      {"3.4028236E38", kOverflow, 0},            // above it
      {"-3.4028236E38", kOverflow, 0},
      {"1E39", kOverflow, 0},
      {"1.4E-45", 0, 0x00000001},  // smallest subnormal
      {"1E-46", 0, 0x00000000},
      {"-1E-46", 0, 0x80000000},    // binary64 -1E-46 rounds to binary32 -0
      {"16777217", 0, 0x4B800000},  // a tie: to the even 2^24
      {"16777219", 0, 0x4B800002},  // a tie: to the even 2^24 + 4
      {"1.5!", 0, 0x3FC00000},
      {"1.5#", 0, 0x3FC00000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const NumberRead<Single> read = ReadSingle(c.text, 0);
    EXPECT_EQ(read.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(BitsOf(read.value), c.single);
    }
  }
  EXPECT_EQ(ReadNumber("1E39", 0).error, 0);  // fine as binary64
}

// Where the method cannot differ from a correctly rounded conversion, the
// library's strtod must agree: (a) items whose value is a binary64 value
// (the method's error, a few 64-bit ulps, cannot move it), (b) whole numbers
// m × 10^p whose product stays exact in 64 bits (one rounding only).
TEST(NumberReader, AgreesWithStrtodWhereTheMethodIsExact) {
  std::mt19937_64 generator(20240601);
  auto check = [](const std::string& text) {
    const NumberRead<NumberItem> read = ReadNumber(text, 0);
    ASSERT_EQ(read.error, 0) << text;
    ASSERT_EQ(BitsOfDouble(read.value.value), BitsOfDouble(std::strtod(text.c_str(), nullptr))) << text;
  };
  std::uint64_t five_to[28] = {1};
  for (int power = 1; power < 28; ++power) five_to[power] = five_to[power - 1] * 5;

  for (int trial = 0; trial < 20000; ++trial) {
    // (a) n / 2^j = n × 5^j / 10^j with n < 2^53, so a binary64 value,
    // written out exactly in at most 18 digits.
    const int halvings = static_cast<int>(generator() % 16);
    const std::uint64_t numerator = generator() >> (11 + generator() % 53);
    if (numerator == 0 || numerator > 999999999999999999u / five_to[halvings]) continue;
    std::string digits = std::to_string(numerator * five_to[halvings]);
    if (digits.size() <= static_cast<std::size_t>(halvings)) {
      digits.insert(0, static_cast<std::size_t>(halvings) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(halvings), ".");
    check(digits);
    check("-" + digits);
  }
  for (int trial = 0; trial < 20000; ++trial) {
    // (b) m of k digits, exponent p with k + p >= 18 (no negative power) and
    // odd part of m × 5^p below 2^64 (no rounding before binary64).
    const int digit_count = 1 + static_cast<int>(generator() % 18);
    std::uint64_t whole = 1 + generator() % 9;
    for (int digit = 1; digit < digit_count; ++digit) whole = whole * 10 + generator() % 10;
    const int power = std::max(0, 18 - digit_count) + static_cast<int>(generator() % 10);
    if (power >= 28) continue;
    const std::uint64_t odd_part = whole >> std::countr_zero(whole);
    if (odd_part > UINT64_MAX / five_to[power]) continue;
    check(std::to_string(whole) + "E" + std::to_string(power));
  }
}

// A minimal unsigned big integer, enough to compute each PowerOfTenTable
// entry exactly.
class BigWhole {
 public:
  explicit BigWhole(std::uint32_t value) : limbs_{value} {}

  void MultiplyBy(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }
  void Double() { MultiplyBy(2); }
  void Subtract(const BigWhole& other) {  // requires *this >= other
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::int64_t difference = std::int64_t{limbs_[i]} - borrow -
                                (i < other.limbs_.size() ? std::int64_t{other.limbs_[i]} : 0);
      borrow = difference < 0 ? 1 : 0;
      limbs_[i] = static_cast<std::uint32_t>(difference + (borrow << 32));
    }
    Trim();
  }
  int Compare(const BigWhole& other) const {
    if (limbs_.size() != other.limbs_.size()) return limbs_.size() < other.limbs_.size() ? -1 : 1;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      if (limbs_[i] != other.limbs_[i]) return limbs_[i] < other.limbs_[i] ? -1 : 1;
    }
    return 0;
  }
  int BitLength() const { return static_cast<int>(32 * (limbs_.size() - 1)) + std::bit_width(limbs_.back()); }
  bool Bit(int index) const {
    if (index < 0 || index >= BitLength()) return false;
    return ((limbs_[static_cast<std::size_t>(index / 32)] >> (index % 32)) & 1) != 0;
  }
  bool IsZero() const { return limbs_.size() == 1 && limbs_[0] == 0; }

 private:
  void Trim() {
    while (limbs_.size() > 1 && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<std::uint32_t> limbs_;
};

// Rounds significand (with `half` and `sticky`) to nearest, ties to even,
// renormalizing a carry to 2^64.
ExtendedReal RoundedEntry(std::uint64_t significand, int exponent, bool half, bool sticky) {
  if (half && (sticky || (significand & 1) != 0)) {
    ++significand;
    if (significand == 0) return {std::uint64_t{1} << 63, exponent + 1};
  }
  return {significand, exponent};
}

// The nearest intermediate value to 10^decimal_exponent, by exact integers.
ExtendedReal ExactPowerOfTen(int decimal_exponent) {
  BigWhole power(1);
  for (int i = 0; i < std::abs(decimal_exponent); ++i) power.MultiplyBy(10);
  const int length = power.BitLength();
  if (decimal_exponent > 0) {
    // The top 64 bits, rounded on the rest.
    std::uint64_t significand = 0;
    for (int bit = length - 1; bit >= length - 64; --bit) {
      significand = (significand << 1) | (power.Bit(bit) ? 1 : 0);
    }
    bool sticky = false;
    for (int bit = length - 66; bit >= 0; --bit) sticky = sticky || power.Bit(bit);
    return RoundedEntry(significand, length - 64, power.Bit(length - 65), sticky);
  }
  // 2^(63 + length) / 10^k lies in (2^63, 2^64): long division bit by bit.
  BigWhole remainder(1);
  std::uint64_t quotient = 0;
  for (int step = 0; step < 63 + length; ++step) {
    remainder.Double();
    quotient <<= 1;
    if (remainder.Compare(power) >= 0) {
      remainder.Subtract(power);
      quotient |= 1;
    }
  }
  BigWhole twice_remainder = remainder;
  twice_remainder.Double();
  const int against_half = twice_remainder.Compare(power);
  return RoundedEntry(quotient, -(63 + length), against_half >= 0, against_half > 0 || remainder.IsZero());
}

TEST(PowerOfTenTable, EachEntryIsTheNearestIntermediateValue) {
  const int expected_exponents[19] = {1, 2, 3, 4, 5, 6, 7, 8, 16, 24, 32, 40, 48, 56, 64, 128, 192, 256, 320};
  for (int index = 0; index < kPowerOfTenTableSize; ++index) {
    const int decimal_exponent = PowerOfTenTableExponent(index);
    SCOPED_TRACE("10^" + std::to_string(decimal_exponent));
    const int magnitude = expected_exponents[index % 19];
    EXPECT_EQ(decimal_exponent, index < 19 ? magnitude : -magnitude);
    const ExtendedReal exact = ExactPowerOfTen(decimal_exponent);
    EXPECT_EQ(PowerOfTenTable[static_cast<std::size_t>(index)].significand, exact.significand);
    EXPECT_EQ(PowerOfTenTable[static_cast<std::size_t>(index)].exponent, exact.exponent);
  }
  // The lookup by octal digit: 10^(d × 8^g).
  for (int position = 0; position < 3; ++position) {
    for (int digit = 1; digit <= (position == 2 ? 5 : 7); ++digit) {
      int magnitude = digit;
      for (int g = 0; g < position; ++g) magnitude *= 8;
      EXPECT_EQ(PowerOfTenEntry(false, position, digit), ExactPowerOfTen(magnitude));
      EXPECT_EQ(PowerOfTenEntry(true, position, digit), ExactPowerOfTen(-magnitude));
    }
  }
}

#if LDBL_MANT_DIG == 64
// Where long double is the x87 format, the compiler's own correctly rounded
// literals are a third, independent source.
TEST(PowerOfTenTable, MatchesTheCompilersExtendedLiterals) {
  const long double literals[kPowerOfTenTableSize] = {
      1e1L,  1e2L,   1e3L,   1e4L,   1e5L,   1e6L,   1e7L,   1e8L,   1e16L,   1e24L,   1e32L,   1e40L,   1e48L,
      1e56L, 1e64L,  1e128L, 1e192L, 1e256L, 1e320L, 1e-1L,  1e-2L,  1e-3L,   1e-4L,   1e-5L,   1e-6L,   1e-7L,
      1e-8L, 1e-16L, 1e-24L, 1e-32L, 1e-40L, 1e-48L, 1e-56L, 1e-64L, 1e-128L, 1e-192L, 1e-256L, 1e-320L,
  };
  for (int index = 0; index < kPowerOfTenTableSize; ++index) {
    const ExtendedReal& entry = PowerOfTenTable[static_cast<std::size_t>(index)];
    EXPECT_EQ(std::ldexp(static_cast<long double>(entry.significand), entry.exponent), literals[index])
        << "10^" << PowerOfTenTableExponent(index);
  }
}
#endif

// The software arithmetic itself: ties to even and the carries.
TEST(ExtendedReal, RoundsToNearestTiesToEven) {
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
  struct Case {
    ExtendedReal left, right, product;
  };
  const Case cases[] = {
      // (2^63 + 1)^2 = 2^126 + 2^64 + 1: the low 1 is dropped.
      {{kTop + 1, 0}, {kTop + 1, 0}, {kTop + 2, 63}},
      // (2^64 - 1)^2 = 2^128 - 2^65 + 1: the leading bit already at 127.
      {{kAllOnes, 0}, {kAllOnes, 0}, {kAllOnes - 1, 64}},
      // Exactly half a unit dropped: up to the even 0xC000000000000002 ...
      {{kTop + 1, 0}, {3 * (kTop >> 1), 0}, {0xC000000000000002, 63}},
      // ... or down to the even 0xC000000000000004.
      {{kTop + 3, 0}, {3 * (kTop >> 1), 0}, {0xC000000000000004, 63}},
      // (2^33 + 1)·2^30 × (2^33 - 1)·2^31 = 2^127 - 2^61 rounds up to 2^127.
      {{((std::uint64_t{1} << 33) + 1) << 30, 0}, {((std::uint64_t{1} << 33) - 1) << 31, 0}, {kTop, 64}},
      // Exponents add: 10 × 0.1 (both as entries) is 1 once rounded.
      {PowerOfTenTable[0], PowerOfTenTable[19], {kTop, -63}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MultiplyRounded(c.left, c.right), c.product)
        << std::hex << c.left.significand << " x " << c.right.significand;
  }

  EXPECT_EQ(ExtendedFromWhole(1), (ExtendedReal{kTop, -63}));
  EXPECT_EQ(ExtendedFromWhole(999999999999999999), (ExtendedReal{999999999999999999u << 4, -4}));
  EXPECT_EQ(RoundToBinary64(ExtendedFromWhole(1)), 1.0);
  // 2^53 + 1 is a binary64 tie: to the even 2^53. 2^53 + 3 goes up to 2^53 + 4.
  EXPECT_EQ(RoundToBinary64(ExtendedFromWhole((std::uint64_t{1} << 53) + 1)), 0x1p53);
  EXPECT_EQ(RoundToBinary64(ExtendedFromWhole((std::uint64_t{1} << 53) + 3)), 0x1p53 + 4);
  // A carry out of the top: 2^64 - 1 rounds to 2^64.
  EXPECT_EQ(RoundToBinary64(ExtendedFromWhole(kAllOnes)), 0x1p64);
  // Exactly half the smallest subnormal goes to the even 0; anything above, to it.
  EXPECT_EQ(BitsOfDouble(*RoundToBinary64({kTop, -1138})), 0u);
  EXPECT_EQ(BitsOfDouble(*RoundToBinary64({kTop + 1, -1138})), 1u);
  EXPECT_EQ(BitsOfDouble(*RoundToBinary64({kAllOnes, -1139})), 0u);
  // The largest subnormal rounds up into the smallest normal.
  EXPECT_EQ(BitsOfDouble(*RoundToBinary64({kAllOnes, -1086})), 0x0010000000000000u);
  // DBL_MAX + half an ulp overflows (the tie goes to the even 2^1024); a
  // 64-bit ulp below it does not.
  const std::uint64_t max_plus_half = (kAllOnes >> 11 << 11) | (std::uint64_t{1} << 10);
  EXPECT_FALSE(RoundToBinary64({max_plus_half, 1023 - 63}).has_value());
  EXPECT_EQ(RoundToBinary64({max_plus_half - 1, 1023 - 63}), DBL_MAX);
  EXPECT_FALSE(RoundToBinary64({kTop, 1024 - 63}).has_value());
}

}  // namespace
}  // namespace tarvol
