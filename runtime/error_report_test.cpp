/*
 * Pins down, byte for byte, the padded module name and the two forms of an error report: the full
 * one, which names the module and an address, and the short one of the fatal start-up errors. Each
 * expectation spells out the whole string, so a changed space or line end fails.
 */
#include "runtime/error_report.h"

#include <gtest/gtest.h>

namespace tarvol {
namespace {

TEST(ModuleName, PadsTheProgramNameToEightCharacters) {
  EXPECT_EQ(ModuleName("TARVOL"), "TARVOL  ");
  EXPECT_EQ(ModuleName("TARVOL2 "), "TARVOL2 ");
  EXPECT_EQ(ModuleName("TARVOL3"), "TARVOL3 ");
  EXPECT_EQ(ModuleName("LONGERNAME"), "LONGERNA");
}

TEST(ErrorReport, EveryMessageInTheFullForm) {
  struct Case {
    ErrorCode code;
    std::string_view message;
  };
  const Case cases[] = {
      {5, "Illegal function call"},   {6, "Overflow"},
      {7, "Out of memory"},           {24, "Device timeout"},
      {25, "Device fault"},           {27, "Out of paper"},
      {57, "Device I/O error"},       {62, "Input past end of file"},
      {68, "Device unavailable"},     {70, "Permission denied"},
      {71, "Disk not ready"},         {72, "Disk-media error"},
      {0x9007, "Out of stack space"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorReport(c.code, 0x0001A2B4, "TARVOL2 "),
              "\r\n" + std::string(c.message) + " in module TARVOL2  at address 0001:A2B4\r\n")
        << c.code;
  }
}

TEST(ErrorReport, LocationIsHighThenLowHalfInUppercaseHex) {
  // The name is passed unpadded, so ErrorReport has to pad it itself: two spaces fill it to eight
  // characters and the third begins " at address ".
  EXPECT_EQ(ErrorReport(6, 0, "TARVOL"), "\r\nOverflow in module TARVOL   at address 0000:0000\r\n");
  EXPECT_EQ(ErrorReport(6, 0xFFFFFFFF, "TARVOL3 "), "\r\nOverflow in module TARVOL3  at address FFFF:FFFF\r\n");
  EXPECT_EQ(ErrorReport(6, 0x00BC0DEF, "TARVOL3 "), "\r\nOverflow in module TARVOL3  at address 00BC:0DEF\r\n");
}

TEST(ErrorReport, FatalStartUpErrorsHaveNoLocation) {
  struct Case {
    ErrorCode code;
    std::string_view report;
  };
  const Case cases[] = {
      {0x9800, "\r\nRequires DOS 2.10 or later\r\n"},
      {0x9802, "\r\nOut of memory\r\n"},
      {0x9803, "\r\nDOS memory-arena error\r\n"},
      {0x9804, "\r\nFar heap corrupt\r\n"},
  };
  // A nonzero location is passed, so a report that failed to leave it out would show 1234:5678.
  for (const Case& c : cases) EXPECT_EQ(ErrorReport(c.code, 0x12345678, "TARVOL  "), c.report) << c.code;
}

}  // namespace
}  // namespace tarvol
