#pragma once
// The services as start-up and the end sequence reach them: one call for each
// step that start-up or the end asks of the tone output or the console, and
// the service operations the main sequence runs on. Abstract so that a test
// can record the order of the steps and make one of them fail; the programs
// use the real services (ServiceSet).

#include "services/service_operations.h"

namespace tarvol {

class RunSteps {
 public:
  virtual ~RunSteps() = default;

  // --- start-up ---

  // The console notes the screen and the redirection of the standard streams.
  virtual void ConsoleStart() = 0;
  // The tone output obtains ToneStorage and leaves the speaker idle: 0, or
  // the run-time error 7 when the storage cannot be had.
  virtual int ToneStartUp() = 0;
  // Leaves the tone output idle once more, whatever it was doing.
  virtual void ToneReset() = 0;

  // What the main sequence calls.
  virtual ServiceOperations& Operations() = 0;

  // --- what the report and the pause need of the console ---

  // The console's redirection flags, as ConsoleStart set them.
  virtual bool InputRedirected() = 0;
  virtual bool OutputRedirected() = 0;
  // The report or the pause wrote 13, 10 past the console: its cursor goes
  // to column 1 of the next row, staying on the scrolling region's last row.
  virtual void FollowReportLineEnd() = 0;

  // --- the end ---

  // StopTones, then ToneStorage released; a sounding tone is cut off.
  virtual void ToneEndStep() = 0;
  // The cursor back where the console's cursor stands, visible again.
  virtual void ConsoleRestore() = 0;
};

}  // namespace tarvol
