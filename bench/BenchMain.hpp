#pragma once

// The main of the messenger's benchmark programs (BenchMain.cpp): an event loop for the
// messenger's tasks and a fixed storage key for its sealed fields, then the benchmarks.

namespace ruvo::bench {

// Takes nothing; runs the posted events and whatever they start, once. Never throws.
void drain();

}  // namespace ruvo::bench
