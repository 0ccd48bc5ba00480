// The batch walk in 8 lanes, this file compiled for AVX2 (the build
// adds the instructions to this file alone; song_course.cpp runs it only
// where the processor has them). Everything it calls is built in, so that
// nothing of it is left out of line for code of the build's own
// instructions to call by accident.

#include "engine/song_course_lanes.h"

#if defined(__x86_64__)
#if !defined(__AVX2__)
#error "the 8-lane batch walk is built for AVX2"
#endif

namespace tarvol::song_course_detail {

[[gnu::flatten]] void WalkLanesOf8(const LaneTables& tables, Single below, LaneFeed& feed) {
  WalkLanes<8, kGroups>(tables, below, feed);
}

}  // namespace tarvol::song_course_detail
#endif
