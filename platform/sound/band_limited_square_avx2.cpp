// BandLimitedSquare's rendering, this file compiled for AVX2 (the build adds
// the instructions to this file alone; Render runs it only where the
// processor has them), everything it calls built in.

#include "platform/sound/band_limited_square.h"

#if defined(__x86_64__)
#if !defined(__AVX2__)
#error "this build of the rendering is for AVX2"
#endif

#include "platform/sound/band_limited_square_render.h"

namespace tarvol::platform {

[[gnu::flatten]] void BandLimitedSquare::RenderAvx2(float* out, std::size_t n) { RenderBlock(out, n); }

}  // namespace tarvol::platform
#endif
