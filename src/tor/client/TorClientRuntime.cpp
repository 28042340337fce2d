#include "tor/client/TorClientRuntime.hpp"

#include <pthread.h>

#include <cmath>
#include <regex>

namespace ruvo {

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
  static const std::regex pattern(R"(\bBOOTSTRAP\b.*\bPROGRESS=(\d{1,3})\b)");
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return std::nullopt;
  return std::stoi(match[1].str());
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
      state.raiseStatus(percent);
      if (*progress >= 100 && current()) state.status.exchange(100);
    }
    // The control connection ended: tor is gone. Unless a newer launch stopped it, that is a
    // failure of this one, also after it was ready.
    if (current()) {
      state.setLastError("Tor couldn't connect: tor ended");
      state.status.exchange(-1);
    }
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
