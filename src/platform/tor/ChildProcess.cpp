#include "platform/tor/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <thread>

extern char** environ;

namespace ruvo {
namespace {

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The parent-death signal is tied to the thread that forks, so every fork happens on one thread
// that is never ended.
class SpawnThread {
 public:
  static SpawnThread& instance() {
    static auto* thread = new SpawnThread();
    return *thread;
  }

  void run(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    auto done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push(std::move(task));
    }
    wake_.notify_one();
    done.get();
  }

 private:
  SpawnThread() {
    std::thread([this] {
      for (;;) {
        std::packaged_task<void()> task;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return !jobs_.empty(); });
          task = std::move(jobs_.front());
          jobs_.pop();
        }
        task();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::queue<std::packaged_task<void()>> jobs_;
};

void closeQuietly(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const Options& options) {
  // Everything the child needs is prepared before the fork: after it, only async-signal-safe calls.
  std::vector<std::string> args{options.program};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), options.extraEnvironment.begin(), options.extraEnvironment.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  if (options.pipeStdin && ::pipe2(inPipe, O_CLOEXEC) != 0)
    throw std::runtime_error(errnoText("pipe"));
  if (options.pipeStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) {
    ::close(inPipe[0]);
    ::close(inPipe[1]);
    throw std::runtime_error(errnoText("pipe"));
  }
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const bool searchPath = options.program.find('/') == std::string::npos;

  pid_t pid = -1;
  int forkErrno = 0;
  SpawnThread::instance().run([&] {
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::setpgid(0, 0);  // a terminal's signals to our group are not the child's business
      ::dup2(options.pipeStdin ? inPipe[0] : devNull, 0);
      ::dup2(options.pipeStdout ? outPipe[1] : devNull, 1);
      ::dup2(devNull, 2);
      ::syscall(SYS_close_range, 3U, ~0U, 0U);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (searchPath) {
        ::execvpe(argv[0], argv.data(), envp.data());
      } else {
        ::execve(argv[0], argv.data(), envp.data());
      }
      ::_exit(127);
    }
    forkErrno = errno;
  });

  if (devNull >= 0) ::close(devNull);
  if (options.pipeStdin) ::close(inPipe[0]);
  if (options.pipeStdout) ::close(outPipe[1]);
  if (pid < 0) {
    if (options.pipeStdin) ::close(inPipe[1]);
    if (options.pipeStdout) ::close(outPipe[0]);
    errno = forkErrno;
    throw std::runtime_error(errnoText("fork"));
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->stdin_ = options.pipeStdin ? inPipe[1] : -1;
  child->stdout_ = options.pipeStdout ? outPipe[0] : -1;
  return child;
}

ChildProcess::~ChildProcess() {
  stop(std::chrono::milliseconds(0));
  closeStdin();
  closeQuietly(stdout_);
}

void ChildProcess::closeStdin() noexcept { closeQuietly(stdin_); }

bool ChildProcess::waitFor(std::chrono::milliseconds limit) noexcept {
  if (reaped_) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      reaped_ = true;
      waitStatus_ = status;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::stop(std::chrono::milliseconds grace) noexcept {
  if (reaped_ || pid_ <= 0) return;
  if (grace.count() > 0) {
    ::kill(pid_, SIGTERM);
    if (waitFor(grace)) return;
  }
  ::kill(pid_, SIGKILL);
  waitFor(std::chrono::hours(1));
}

std::string ChildProcess::exitDescription() const {
  if (!reaped_) return "still running";
  if (WIFEXITED(waitStatus_)) {
    const int code = WEXITSTATUS(waitStatus_);
    return code == 127 ? "could not be started" : "exit code " + std::to_string(code);
  }
  if (WIFSIGNALED(waitStatus_)) return "signal " + std::to_string(WTERMSIG(waitStatus_));
  return "ended";
}

}  // namespace ruvo
