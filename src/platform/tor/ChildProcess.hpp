#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruvo {

// A child program (tor, a pluggable transport) that dies with this process: it gets SIGKILL when
// the process ends (parent-death signal, set from a thread that lives as long as the process, since
// Linux sends it when the forking thread ends), inherits no descriptor but its pipes, and is
// stopped and reaped by its owner.
class ChildProcess {
 public:
  struct Options {
    std::string program;                        // absolute path or a name looked up on PATH
    std::vector<std::string> arguments;         // without the program name; never secrets
    std::vector<std::string> extraEnvironment;  // "NAME=value" added to this process's own
    bool pipeStdin = false;                     // else /dev/null
    bool pipeStdout = false;                    // else /dev/null
  };

  // Takes the program and its options; returns the running child. Throws std::runtime_error.
  static std::unique_ptr<ChildProcess> spawn(const Options& options);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child if it still runs and reaps it.
  ~ChildProcess();

  // Takes nothing; returns the child's process id.
  pid_t pid() const { return pid_; }
  // Take nothing; return our end of the child's standard input or output, or -1.
  int stdinFd() const { return stdin_; }
  int stdoutFd() const { return stdout_; }
  // Takes nothing; closes our end of the child's standard input. Never throws.
  void closeStdin() noexcept;

  // Takes a time limit; returns whether the child has ended (and is reaped). Never throws.
  bool waitFor(std::chrono::milliseconds limit) noexcept;
  // Takes nothing; returns whether the child still runs. Never throws.
  bool running() noexcept { return !waitFor(std::chrono::milliseconds(0)); }
  // Takes a grace time; asks the child to end (SIGTERM), kills it after the grace time, reaps it.
  void stop(std::chrono::milliseconds grace) noexcept;
  // Takes nothing; returns a text for how the child ended ("exit code 1", "signal 9").
  std::string exitDescription() const;

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
  int waitStatus_ = 0;
};

}  // namespace ruvo
