#include "tor/client/TorClientRuntime.hpp"

#include <pthread.h>

#include <cmath>
#include <string_view>

namespace ruvo {

namespace {

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Takes a line and an offset; returns whether a word starts or ends there.
bool isWordBoundary(std::string_view line, std::size_t at) {
  const bool before = at > 0 && isWordCharacter(line[at - 1]);
  const bool after = at < line.size() && isWordCharacter(line[at]);
  return before != after;
}

// Takes one line; returns the number of the last word "PROGRESS=<1 to 3 digits>" after its first
// word "BOOTSTRAP", if there is one.
std::optional<int> progressInLine(std::string_view line) {
  constexpr std::string_view bootstrap = "BOOTSTRAP";
  constexpr std::string_view progress = "PROGRESS=";
  std::size_t from = std::string_view::npos;
  for (std::size_t at = line.find(bootstrap); at != std::string_view::npos;
       at = line.find(bootstrap, at + 1)) {
    if (isWordBoundary(line, at) && isWordBoundary(line, at + bootstrap.size())) {
      from = at + bootstrap.size();
      break;
    }
  }
  if (from == std::string_view::npos) return std::nullopt;
  std::optional<int> found;
  for (std::size_t at = line.find(progress, from); at != std::string_view::npos;
       at = line.find(progress, at + 1)) {
    if (!isWordBoundary(line, at)) continue;
    const std::size_t digits = at + progress.size();
    int value = 0;
    std::size_t count = 0;
    while (count < 3 && digits + count < line.size() && line[digits + count] >= '0' &&
           line[digits + count] <= '9') {
      value = value * 10 + (line[digits + count] - '0');
      ++count;
    }
    if (count > 0 && isWordBoundary(line, digits + count)) found = value;
  }
  return found;
}

}  // namespace

std::shared_ptr<TorClientRuntime> TorClientRuntime::create(
    const TorConfig& config, const std::vector<std::string>& extraOptions) {
  std::shared_ptr<TorClientRuntime> runtime(new TorClientRuntime());
  TorProcess::Settings settings;
  settings.stateDirectory = config.stateDirectory;
  settings.cacheDirectory = config.cacheDirectory;
  settings.extraOptions = extraOptions;
  try {
    runtime->tor_ = TorProcess::launch(settings);
  } catch (const std::exception& e) {
    throw Failure(std::string("Tor client: ") + e.what());
  }
  if (config.bridgeOptions.empty()) return runtime;
  // One SETCONF: tor takes every bridge line or none. Networking stays off unless tor took the
  // whole set, so a refused line can never leave the client connecting without its bridges.
  std::string command = "SETCONF";
  for (const auto& [name, value] : config.bridgeOptions) {
    command += " " + name + "=" + TorControl::quote(value);
  }
  try {
    const auto reply = runtime->tor_->control().command(command);
    if (!reply.ok()) throw Failure("Tor configuration: " + reply.text());
    const auto check = runtime->tor_->control().command("GETCONF UseBridges");
    if (!check.ok() || check.lines.empty() || check.lines.front() != "UseBridges=1") {
      throw Failure("Tor configuration: bridges are not in use: " + check.text());
    }
  } catch (const TorControlError& e) {
    throw Failure(std::string("Tor configuration: ") + e.what());
  }
  return runtime;
}

TorClientRuntime::~TorClientRuntime() { stop(std::chrono::milliseconds(0)); }

std::optional<int> TorClientRuntime::bootstrapProgress(const std::string& text) {
  // Read by hand, not by a regular expression: std::regex backtracks through a recursion as deep
  // as the line is long, which a long event line overflows.
  std::string_view rest = text;
  for (;;) {
    const std::size_t end = rest.find_first_of("\r\n");
    if (const auto progress = progressInLine(rest.substr(0, end))) return progress;
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

void TorClientRuntime::startBootstrap(TorState& state, std::uint64_t generation,
                                      bool enableNetwork) {
  TorControl& control = tor_->control();
  try {
    auto reply = control.command("SETEVENTS STATUS_CLIENT");
    if (!reply.ok()) throw Failure("Tor couldn't connect: " + reply.text());
    if (enableNetwork) {
      reply = control.command("SETCONF DisableNetwork=0");
      if (!reply.ok()) throw Failure("Tor couldn't connect: " + reply.text());
    }
  } catch (const TorControlError& e) {
    throw Failure(std::string("Tor couldn't connect: ") + e.what());
  }
  TorProcess* tor = tor_.get();
  events_ = std::thread([&state, generation, tor] {
    pthread_setname_np(pthread_self(), "ruvo-tor");
    auto current = [&] { return state.generation.load() == generation; };
    while (auto event = tor->control().nextEvent()) {
      if (!current()) return;
      const auto progress = bootstrapProgress(*event);
      if (!progress) continue;
      // tor counts whole percent; as a fraction of 1 it is rounded back, and only the end of the
      // bootstrap may show 100.
      const double fraction = *progress / 100.0;
      const int percent = std::clamp(static_cast<int>(std::lround(fraction * 100.0)), 0, 99);
      // Each publication checks the generation itself: a relaunch between a check here and the
      // publication would otherwise let this superseded launch's figure stand over the new one.
      state.raiseStatus(generation, percent);
      if (*progress >= 100) state.publishReady(generation);
    }
    // The control connection ended: tor is gone. Unless a newer launch stopped it, that is a
    // failure of this one, also after it was ready.
    state.publishFailure(generation, "Tor couldn't connect: tor ended");
  });
}

void TorClientRuntime::stop(std::chrono::milliseconds grace) noexcept {
  if (tor_) tor_->stop(grace);
  if (events_.joinable()) {
    if (events_.get_id() == std::this_thread::get_id()) {
      events_.detach();
    } else {
      events_.join();
    }
  }
}

}  // namespace ruvo
