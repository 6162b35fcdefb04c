#pragma once
#include "core/store/clip_store.h"
#include "core/util/clock.h"

// The sample library of demo mode: three boards, six ordinary clips and one protected clip.
namespace quorvel::DemoLibrary {

// The id of the protected sample.
inline constexpr const char* protectedSampleID = "protected-demo";

// Fills a fresh demo library. Timestamps count back from the clock's now, so the newest-first order
// is sample 0, the protected sample, then samples 1 to 5. The first failing save or insert is thrown.
void seed(ClipStore& store, const Clock& clock = Clock::system());

}  // namespace quorvel::DemoLibrary
