/*
 * Runs a benchmark program as one child process per case and supplies the measurements that cases
 * report. The parent sets an environment marker, has its own binary list the case names, then
 * starts the children one after another, each with a filter that fits one name. Children inherit
 * the marker, and finding it is what stops them from launching children of their own. The
 * measuring functions share no state: they read kernel counters, clocks or allocator totals, or
 * time real file replacements.
 */
#include "BenchProcess.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace ruvo::bench {

namespace {

constexpr const char* childMarker = "RUVO_BENCH_ONE_CASE";

// Puts a backslash before each regex metacharacter, so the name matches literally in a filter:
// BM_Seal/1.5 becomes BM_Seal/1\.5.
std::string regexEscaped(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The names the program registers (those the filter chooses), as its own --benchmark_list_tests
// prints them.
std::vector<std::string> caseNames(const std::string& self, const std::string& filter) {
  std::vector<std::string> names;
  std::string command = "'" + self + "' --benchmark_list_tests=true";
  if (!filter.empty()) command += " '--benchmark_filter=" + filter + "'";
  FILE* list = ::popen(command.c_str(), "r");
  if (list == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, list) != nullptr) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty()) names.push_back(name);
  }
  ::pclose(list);
  return names;
}

int runChild(const std::string& self, std::vector<std::string> arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // These pointers refer to the strings in arguments, which is held by value and so outlives the
  // spawn. The null entry added after them marks the end of the list.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal has no exit code, so it gets the shell's convention: signal 9 gives
  // 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int runEachCaseInFreshProcess(int argc, char** argv) {
  if (std::getenv(childMarker) != nullptr) return -1;
  std::string filter;
  std::vector<std::string> passed;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument.starts_with("--benchmark_list_tests")) return -1;
    if (argument.starts_with("--benchmark_filter=")) {
      filter = argument.substr(std::string_view("--benchmark_filter=").size());
      if (filter.find('\'') != std::string::npos) return -1;  // not passed through the shell
    } else {
      passed.emplace_back(argument);
    }
  }
  ::setenv(childMarker, "1", 1);
  const std::string self = "/proc/self/exe";
  char path[4096];
  // Resolved here because inside the shell that popen starts, /proc/self/exe would name the shell.
  // readlink writes no terminator, hence the string is built from the length.
  const ssize_t length = ::readlink(self.c_str(), path, sizeof path - 1);
  if (length <= 0) return -1;
  const std::string program(path, static_cast<std::size_t>(length));
  int result = 0;
  for (const std::string& name : caseNames(program, filter)) {
    std::vector<std::string> arguments = {program};
    arguments.insert(arguments.end(), passed.begin(), passed.end());
    // The anchors keep a case from also running longer names that contain it: without them BM_X/1
    // would also select BM_X/10.
    arguments.push_back("--benchmark_filter=^" + regexEscaped(name) + "$");
    std::fflush(stdout);
    const int code = runChild(program, std::move(arguments));
    // Keeps the first failure but goes on, so one failing case does not stop the later ones.
    if (code != 0 && result == 0) result = code;
  }
  return result;
}

double syncedWriteSeconds(const std::filesystem::path& folder,
                          const std::vector<std::size_t>& sizes) {
  constexpr int rounds = 10;
  std::vector<char> bytes;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      bytes.assign(sizes[i], static_cast<char>(round));
      const std::filesystem::path target = folder / ("floor-" + std::to_string(i));
      const std::filesystem::path temporary = folder / ("floor-" + std::to_string(i) + ".tmp");
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
          ::fsync(fd) != 0 || ::close(fd) != 0 ||
          ::rename(temporary.c_str(), target.c_str()) != 0) {
        return 0;
      }
      // The rename changes the folder's entries, so the folder needs a sync of its own, beyond
      // that of the file.
      const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folderFd < 0) return 0;
      ::fsync(folderFd);
      ::close(folderFd);
    }
  }
  // The result covers one round over all sizes, not one file: with three sizes, 30 replacements
  // are timed and the total is divided by 10. The clock is read before the files are removed.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::filesystem::remove(folder / ("floor-" + std::to_string(i)));
  }
  return seconds;
}

bool runInChild(const std::function<void()>& work) {
  const pid_t child = ::fork();
  // The child must leave through _exit: returning would run the caller's remaining code a second
  // time, and a normal exit would flush output buffers copied from the parent. Only the forking
  // thread exists in the child.
  if (child == 0) {
    try {
      work();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  // The check for a positive pid comes first because a failed fork gives -1, and waitpid would
  // take that as any child.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long threadMinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peakResidentMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

double residentMiB() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  if (read != 2) return 0;
  // statm counts pages, and its second field is the resident part: 256 pages of 4096 bytes give 1
  // MiB.
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double liveHeapMiB() {
  const struct mallinfo2 info = ::mallinfo2();
  // uordblks covers blocks in use inside the arenas, hblkhd those mapped directly; large
  // allocations would be missed without the second.
  return static_cast<double>(info.uordblks + info.hblkhd) / 1048576.0;
}

}  // namespace ruvo::bench
