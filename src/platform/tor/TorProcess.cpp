#include "platform/tor/TorProcess.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ruvo {
namespace {

// A fresh 0700 folder for the sockets: under the user's runtime folder when there is one, else
// the temporary folder. Kept short: a unix socket path has at most 107 bytes.
std::string makeRuntimeDirectory() {
  std::string base = "/tmp";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) base = runtime;
  }
  std::string pattern = base + "/ruvo-tor-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    throw TorProcessError(std::string("cannot make tor's runtime folder: ") + std::strerror(errno));
  }
  return pattern;
}

void writePrivateFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw TorProcessError("cannot write " + path + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) {
      ::close(fd);
      throw TorProcessError("cannot write " + path);
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

std::unique_ptr<TorProcess> TorProcess::launch(const Settings& settings) {
  std::unique_ptr<TorProcess> tor(new TorProcess());
  tor->runtimeDirectory_ = makeRuntimeDirectory();
  const std::string& run = tor->runtimeDirectory_;
  tor->socksPath_ = run + "/socks";
  tor->controlPath_ = run + "/control";
  tor->cookiePath_ = run + "/control.cookie";

  std::string torrc;
  auto option = [&torrc](const std::string& line) { torrc += line + "\n"; };
  option("DataDirectory " + settings.stateDirectory);
  option("CacheDirectory " + settings.cacheDirectory);
  option("SocksPort unix:" + tor->socksPath_ + " IsolateSOCKSAuth");
  option("ControlSocket " + tor->controlPath_);
  option("CookieAuthentication 1");
  option("CookieAuthFile " + tor->cookiePath_);
  option("DisableNetwork 1");
  option("ClientOnly 1");
  option("Log err stderr");
  option("__OwningControllerProcess " + std::to_string(::getpid()));
  for (const auto& line : settings.extraOptions) {
    if (line.find_first_of("\r\n") != std::string::npos) {
      throw TorProcessError("a tor option must be one line");
    }
    option(line);
  }
  writePrivateFile(run + "/torrc", torrc);
  writePrivateFile(run + "/torrc-defaults", "");

  ChildProcess::Options options;
  options.program = settings.program;
  options.arguments = {"--defaults-torrc", run + "/torrc-defaults", "-f", run + "/torrc"};
  try {
    tor->child_ = ChildProcess::spawn(options);
  } catch (const std::exception& e) {
    throw TorProcessError(std::string("tor did not start: ") + e.what());
  }

  // tor opens its control socket once its configuration is loaded; a child that ends first
  // refused the configuration.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::access(tor->controlPath_.c_str(), F_OK) != 0 ||
         ::access(tor->cookiePath_.c_str(), F_OK) != 0) {
    if (!tor->child_->running()) {
      throw TorProcessError("tor ended while starting (" + tor->child_->exitDescription() + ")");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw TorProcessError("tor did not open its control socket in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  try {
    tor->control_ = TorControl::connect(tor->controlPath_, std::chrono::seconds(10));
    tor->control_->authenticate(tor->cookiePath_);
    const auto owned = tor->control_->command("TAKEOWNERSHIP");
    if (!owned.ok()) throw TorProcessError("tor refused TAKEOWNERSHIP: " + owned.text());
  } catch (const TorControlError& e) {
    throw TorProcessError(e.what());
  }
  return tor;
}

TorProcess::~TorProcess() { stop(std::chrono::milliseconds(0)); }

void TorProcess::stop(std::chrono::milliseconds grace) noexcept {
  if (control_) control_->close();
  if (child_) {
    if (!child_->waitFor(grace)) child_->stop(std::chrono::milliseconds(0));
  }
  if (!runtimeDirectory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDirectory_, ignored);
    runtimeDirectory_.clear();
  }
}

}  // namespace ruvo
