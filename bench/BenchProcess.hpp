#pragma once

// Process-level helpers of the benchmark programs: running every case in a process of its own,
// and the memory figures a case reports.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace ruvo::bench {

// Takes the program's arguments; runs the program once per registered case (that its
// --benchmark_filter chooses), each in a fresh process limited to that case, so that no case
// measures the allocator and caches another case left warm; returns the exit code to end with
// (the first failing child's, or 0). Returns -1 in such a child, and when only a list of cases
// is asked for: the caller then runs the benchmarks as usual.
int runEachCaseInFreshProcess(int argc, char** argv);

// Takes a folder and file sizes; returns the seconds that replacing files of those sizes there
// takes as the store replaces its files (write a temporary file, sync it, rename it, sync the
// folder), averaged over a few rounds: the floor that the disk sets under a store write.
double syncedWriteSeconds(const std::filesystem::path& folder,
                          const std::vector<std::size_t>& sizes);

// Takes work; runs it in a forked child and waits for it, so that what the work allocates never
// counts towards this process's memory figures. Returns whether it ended without an exception.
bool runInChild(const std::function<void()>& work);

// User and system time of the whole process so far, every thread included, in seconds.
double processCpuSeconds();
// User and system time of the calling thread so far, in seconds.
double threadCpuSeconds();
// Page faults the calling thread has taken so far that needed no disk (fresh or reclaimed pages).
long threadMinorFaults();
// The process's peak resident memory so far, in MiB.
double peakResidentMiB();
// The process's resident memory now, in MiB.
double residentMiB();
// What the allocator hands out now (every arena and mapped block), in MiB.
double liveHeapMiB();

}  // namespace ruvo::bench
