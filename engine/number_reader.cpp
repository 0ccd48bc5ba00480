#include "engine/number_reader.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/extended_real.h"
#include "engine/numeric.h"

namespace tarvol {

namespace {

// The reader never looks further than this many characters into an item.
constexpr std::size_t kItemWindow = 255;

constexpr int kSignificandDigits = 18;
constexpr int kLowestDecimalExponent = -346;
constexpr int kHighestDecimalExponent = 314;
// Written exponents beyond this change nothing once E is clamped to
// -346..314, and stopping here keeps the sum with the point shift in an int.
constexpr int kWrittenExponentCeiling = 100000;

constexpr double kLowestWhole16 = -32768;
constexpr double kHighestWhole16 = 32767;
constexpr double kLowestWhole32 = -2147483648.0;
constexpr double kHighestWhole32 = 2147483647.0;
constexpr std::uint64_t kHighestPattern16 = 0xFFFF;
constexpr std::uint64_t kHighestPattern32 = 0xFFFFFFFF;

// FLT_MAX plus half its ulp: from here on binary32 rounding gives infinity.
constexpr double kSingleOverflowThreshold = 0x1.ffffffp127;

// Blanks before and after an item.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Inside a decimal item a carriage return is ignored as well.
bool IsBlankInsideDecimal(char c) { return IsBlank(c) || c == '\r'; }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// 0..15 for 0-9 and A-F in either case, -1 for anything else.
int DigitValue(char c) {
  if (IsDecimalDigit(c)) return c - '0';
  const char upper = Upper(c);
  if (upper >= 'A' && upper <= 'F') return upper - 'A' + 10;
  return -1;
}

bool IsTypeSuffix(char c) { return c == '!' || c == '#' || c == '%' || c == '&'; }

// What the syntax of a decimal item gives the conversion.
struct DecimalText {
  bool negative = false;
  std::uint64_t leading_digits = 0;  // the first (at most 18) significant digits
  int kept_digits = 0;               // how many digits leading_digits holds
  // Significant digits before the point (dropped ones too), less the zeros
  // between the point and the first significant digit: the first
  // significant digit stands for 10^(point_shift - 1).
  int point_shift = 0;
  int written_exponent = 0;  // the exponent after E or D, magnitude capped
  bool has_point = false;
  bool has_exponent = false;
};

// The item's magnitude as binary64: its first 18 significant digits as one
// whole number, scaled by the power of ten from PowerOfTenTable, then rounded
// to binary64; empty for "Overflow". The sign is the caller's.
std::optional<double> ConvertDecimal(const DecimalText& item) {
  // No significant digit: the value is zero, whatever the exponent says.
  if (item.kept_digits == 0) return 0.0;

  std::uint64_t significand = item.leading_digits;
  for (int digit = item.kept_digits; digit < kSignificandDigits; ++digit) significand *= 10;

  const int decimal_exponent = std::clamp(item.written_exponent + item.point_shift - kSignificandDigits,
                                          kLowestDecimalExponent, kHighestDecimalExponent);
  const bool negative_power = decimal_exponent < 0;
  const int magnitude = negative_power ? -decimal_exponent : decimal_exponent;

  // One rounded multiplication per non-zero octal digit of |E|, lowest first:
  // the order and each rounding decide the result, so they are kept exactly.
  ExtendedReal value = ExtendedFromWhole(significand);
  for (int octal_position = 0; octal_position < 3; ++octal_position) {
    const int octal_digit = (magnitude >> (3 * octal_position)) & 7;
    if (octal_digit != 0) {
      value = MultiplyRounded(value, PowerOfTenEntry(negative_power, octal_position, octal_digit));
    }
  }
  return RoundToBinary64(value);
}

// Where the reader is, and how far it may look.
struct ItemScan {
  std::size_t cursor = 0;      // next character to look at
  std::size_t window_end = 0;  // first character the reader may not look at
};

// A decimal item from scan.cursor on: an optional sign, digits with at most
// one point, an optional exponent after E or D, and blanks anywhere inside,
// which are ignored. Leaves scan.cursor on the first character that is
// neither a blank nor part of the item, which is why a type suffix may follow
// a decimal item after blanks.
DecimalText ScanDecimal(std::string_view text, ItemScan& scan) {
  DecimalText item;
  auto skip_blanks = [&] {
    while (scan.cursor < scan.window_end && IsBlankInsideDecimal(text[scan.cursor])) ++scan.cursor;
  };
  auto at = [&](auto accepts) { return scan.cursor < scan.window_end && accepts(text[scan.cursor]); };

  skip_blanks();
  if (at([](char c) { return c == '+' || c == '-'; })) {
    item.negative = text[scan.cursor] == '-';
    ++scan.cursor;
  }
  for (;;) {
    skip_blanks();
    if (at(IsDecimalDigit)) {
      const int digit = text[scan.cursor] - '0';
      ++scan.cursor;
      if (item.kept_digits > 0 || digit != 0) {
        // Digits after the 18th are dropped without rounding, but still count
        // for the magnitude when they stand before the point.
        if (item.kept_digits < kSignificandDigits) {
          item.leading_digits = item.leading_digits * 10 + static_cast<std::uint64_t>(digit);
          ++item.kept_digits;
        }
        if (!item.has_point) ++item.point_shift;
      } else if (item.has_point) {
        --item.point_shift;  // a zero between the point and the first significant digit
      }
    } else if (!item.has_point && at([](char c) { return c == '.'; })) {
      item.has_point = true;
      ++scan.cursor;
    } else {
      break;
    }
  }

  if (at([](char c) { return Upper(c) == 'E' || Upper(c) == 'D'; })) {
    item.has_exponent = true;
    ++scan.cursor;
    skip_blanks();
    bool negative_exponent = false;
    if (at([](char c) { return c == '+' || c == '-'; })) {
      negative_exponent = text[scan.cursor] == '-';
      ++scan.cursor;
    }
    int exponent = 0;
    for (;;) {
      skip_blanks();
      if (!at(IsDecimalDigit)) break;
      exponent = std::min(exponent * 10 + (text[scan.cursor] - '0'), kWrittenExponentCeiling);
      ++scan.cursor;
    }
    item.written_exponent = negative_exponent ? -exponent : exponent;
  }
  return item;
}

// The type suffix at scan.cursor, taken; 0 when there is none.
char TakeTypeSuffix(std::string_view text, ItemScan& scan) {
  if (scan.cursor < scan.window_end && IsTypeSuffix(text[scan.cursor])) return text[scan.cursor++];
  return 0;
}

// Whether a plain whole number of `value` satisfies `suffix`.
bool SuffixAccepts(char suffix, double value) {
  if (suffix == '%') return value >= kLowestWhole16 && value <= kHighestWhole16;
  if (suffix == '&') return value >= kLowestWhole32 && value <= kHighestWhole32;
  return true;
}

// A decimal item, its type suffix and its value.
NumberRead<NumberItem> ReadDecimalItem(std::string_view text, ItemScan& scan) {
  const DecimalText item = ScanDecimal(text, scan);
  const char suffix = TakeTypeSuffix(text, scan);
  const bool plain_whole = !item.has_point && !item.has_exponent;
  NumberRead<NumberItem> read;
  if ((suffix == '%' || suffix == '&') && !plain_whole) {
    read.error = kTypeMismatch;
    return read;
  }
  const std::optional<double> magnitude = ConvertDecimal(item);
  if (!magnitude) {
    read.error = kOverflow;
    return read;
  }
  // A zero keeps the positive sign: "-0" reads as plain zero.
  const double value = (item.negative && *magnitude != 0.0) ? -*magnitude : *magnitude;
  if (!SuffixAccepts(suffix, value)) {
    read.error = kTypeMismatch;
    return read;
  }
  read.value = {value, plain_whole};
  return read;
}

// A whole number in base 16 ("&H") or base 8 ("&O", or "&" before a digit)
// and its type suffix; scan.cursor is on the "&".
NumberRead<NumberItem> ReadBasedItem(std::string_view text, ItemScan& scan) {
  ++scan.cursor;
  std::uint64_t base = 8;
  if (scan.cursor < text.size() && Upper(text[scan.cursor]) == 'H') {
    base = 16;
    ++scan.cursor;
  } else if (scan.cursor < text.size() && Upper(text[scan.cursor]) == 'O') {
    ++scan.cursor;
  }
  // The 255 characters count from after the prefix.
  scan.window_end = std::min(text.size(), scan.cursor + kItemWindow);

  std::uint64_t pattern = 0;
  bool beyond_32_bits = false;
  while (scan.cursor < scan.window_end) {
    const int digit = DigitValue(text[scan.cursor]);
    if (digit < 0 || static_cast<std::uint64_t>(digit) >= base) break;
    ++scan.cursor;
    if (beyond_32_bits) continue;  // read the rest of the digits, value lost
    pattern = pattern * base + static_cast<std::uint64_t>(digit);
    beyond_32_bits = pattern > kHighestPattern32;
  }
  const char suffix = TakeTypeSuffix(text, scan);

  NumberRead<NumberItem> read;
  if (beyond_32_bits) {
    read.error = kOverflow;
    return read;
  }
  const double value = (pattern <= kHighestPattern16 && suffix != '&')
                           ? static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(pattern)))
                           : static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(pattern)));
  if (!SuffixAccepts(suffix, value)) {
    read.error = kTypeMismatch;
    return read;
  }
  read.value = {value, true};
  return read;
}

}  // namespace

NumberRead<NumberItem> ReadNumber(std::string_view text, std::size_t position) {
  ItemScan scan;
  scan.cursor = std::min(position, text.size());
  while (scan.cursor < text.size() && IsBlank(text[scan.cursor])) ++scan.cursor;
  scan.window_end = std::min(text.size(), scan.cursor + kItemWindow);

  NumberRead<NumberItem> read = (scan.cursor < text.size() && text[scan.cursor] == '&') ? ReadBasedItem(text, scan)
                                                                                        : ReadDecimalItem(text, scan);
  // The blanks after the item; they too lie inside the window.
  while (scan.cursor < scan.window_end && IsBlank(text[scan.cursor])) ++scan.cursor;
  read.next = scan.cursor;
  return read;
}

NumberRead<Single> ReadSingle(std::string_view text, std::size_t position) {
  const NumberRead<NumberItem> item = ReadNumber(text, position);
  NumberRead<Single> read{item.error, {}, item.next};
  if (read.error != 0) return read;
  const double value = item.value.value;
  // Checked before the conversion: a double beyond the float range does not
  // convert to infinity in C++, it is undefined.
  if (value >= kSingleOverflowThreshold || value <= -kSingleOverflowThreshold) {
    read.error = kOverflow;
    return read;
  }
  read.value = static_cast<Single>(value);
  return read;
}

NumberRead<Whole> ReadWhole(std::string_view text, std::size_t position) {
  const NumberRead<NumberItem> item = ReadNumber(text, position);
  NumberRead<Whole> read{item.error, {}, item.next};
  if (read.error != 0) return read;
  const double value = item.value.value;
  if (item.value.plain_whole) {
    // Taken directly: in range, a plain whole number is exact.
    if (value >= kLowestWhole16 && value <= kHighestWhole16) {
      read.value = static_cast<Whole>(value);
    } else {
      read.error = kOverflow;
    }
    return read;
  }
  const std::optional<Whole> rounded = RoundHalfEvenToWhole(value);
  if (rounded) {
    read.value = *rounded;
  } else {
    read.error = kOverflow;
  }
  return read;
}

}  // namespace tarvol
