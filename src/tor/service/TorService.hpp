#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QCoroTask>

#include "platform/Clock.hpp"
#include "platform/NetworkWatch.hpp"
#include "tor/service/TorBridges.hpp"
#include "tor/service/TorFunctions.hpp"

namespace ruvo {

// The app's controller of the embedded Tor client. It holds no network code: it drives the Tor
// component and the transport bridge through their C functions (which return at once, but for the
// stops), polls the bootstrap progress every 0.5 s, publishes it as `State`, and calls its owner
// back once Tor is ready. In the automatic bridge mode it escalates from plain Tor to the built-in
// Snowflake and obfs4 bridges while Tor stays stuck (TorBridges::Escalation), and a change of
// network sends it back to plain Tor. Once launched, Tor and the started transports run until a
// stop or the end of the process. Lives on the main thread; everything but the network watch's
// own thread and the stop's blocking calls runs there.
class TorService : public QObject {
  Q_OBJECT

 public:
  // Where Tor stands.
  struct State {
    struct Off {
      bool operator==(const Off&) const = default;
    };
    struct Starting {
      int percent = 0;  // the last bootstrap percent read (0 right after a launch)
      bool operator==(const Starting&) const = default;
    };
    struct Ready {
      std::uint16_t port = 0;  // the local SOCKS5 port of the Tor component
      bool operator==(const Ready&) const = default;
    };
    struct Failed {
      std::string text;  // user-facing
      bool operator==(const Failed&) const = default;
    };
    std::variant<Off, Starting, Ready, Failed> value;

    static State off() { return {Off{}}; }
    static State starting(int percent) { return {Starting{percent}}; }
    static State ready(std::uint16_t port) { return {Ready{port}}; }
    static State failed(std::string text) { return {Failed{std::move(text)}}; }
    bool isOff() const { return std::holds_alternative<Off>(value); }
    bool isStarting() const { return std::holds_alternative<Starting>(value); }
    bool isReady() const { return std::holds_alternative<Ready>(value); }
    bool isFailed() const { return std::holds_alternative<Failed>(value); }
    // Takes nothing; returns "off", "starting(42)", "ready(9050)" or "failed(text)".
    std::string description() const;
    bool operator==(const State&) const = default;
  };

  // The values one per process, shared by every service: the applied bridge configuration, the
  // SOCKS5 password of the Tor port and the transport key, each made on first use.
  struct ProcessValues {
    std::optional<BridgeConfiguration> applied;
    std::optional<std::string> proxyPassword;
    std::optional<std::string> transportKey;
    // Takes nothing; returns the process's one instance.
    static std::shared_ptr<ProcessValues> shared();
  };

  // Takes the handler of network paths; returns the running watch, which stops when released.
  using WatchFactory = std::function<std::shared_ptr<void>(platform::NetworkWatch::Handler)>;

  // Takes a state and a route; tells the shared activity log of a test host.
  static void noteToActivityLog(const State& state, const std::optional<TorBridges::Route>& route);

  // Everything the service reaches outside itself; the defaults are the real ones.
  struct Environment {
    TorFunctions functions = TorFunctions::component();
    platform::Clock* clock = &platform::Clock::system();
    std::filesystem::path applicationSupport;  // empty: the platform's application data folder
    std::filesystem::path caches;              // empty: the platform's cache folder
    TorBridges::BuiltInBridges builtInBridges = TorBridges::builtInBridges();
    WatchFactory watchNetwork;  // empty: the rtnetlink watch
    std::shared_ptr<ProcessValues> process = ProcessValues::shared();
    // Called after every assignment to the state or the route; by default the test host's
    // activity log hears of it.
    std::function<void(const State&, const std::optional<TorBridges::Route>&)> noteTor =
        noteToActivityLog;
  };

  // Takes the environment; starts nothing: state off, no route, no escalation.
  explicit TorService(Environment environment, QObject* parent = nullptr);
  // Stops the poller and the network watch; Tor itself runs on.
  ~TorService() override;

  const State& state() const { return state_; }
  bool mayBeBlocked() const { return mayBeBlocked_; }
  const std::optional<TorBridges::Route>& route() const { return route_; }
  const std::optional<TorBridges::Escalation>& escalation() const { return escalation_; }
  std::optional<std::uint16_t> port() const { return port_; }
  // The built-in lines this service escalates to and names its routes by; the fixed bridge modes
  // run the same list.
  const TorBridges::BuiltInBridges& builtInBridges() const { return env_.builtInBridges; }

  // The owner's callback, called on the main thread with the port each time a poller sees Tor
  // ready. Set it before the first start.
  std::function<void(std::uint16_t)> onReady;

  // Takes an optional configuration (none: the one applied last, or no bridges); configures and
  // launches Tor when needed. Makes no C call when that configuration is applied already and Tor
  // is starting or ready. Failures become `state` only; nothing throws or retries by itself.
  // During a stop it only records the configuration, which it starts once the stop has ended.
  void start(std::optional<BridgeConfiguration> configuration = std::nullopt);
  // Takes nothing; stops Tor and every transport. At once: the poller and the network watch end,
  // the escalation, the route, the port and the applied configuration go, a start recorded during
  // an earlier stop is dropped, and the state is off, so nothing of the earlier run calls back
  // or signals. The returned task (which runs without being awaited) ends once the tor child and
  // every transport child have exited and the local SOCKS5 ports refuse connections. Never throws.
  QCoro::Task<> stop();
  // Takes the transport and its lines; starts the transport (with lines) and hands the bridges,
  // each keyed with the transport key, to Tor. Returns false after a failure, already in `state`.
  bool applyBridges(const std::string& transport, const std::vector<std::string>& lines);
  // The automatic bridge mode: starts the escalation at plain Tor and the network watch when
  // there is none (an existing escalation keeps its step), then starts its step's configuration.
  void applyBridgeMode();
  // Every other bridge mode: drops the escalation and the network watch, then starts
  // `configuration`.
  void startWith(const BridgeConfiguration& configuration);
  // Takes whether the path is online and its identity (none when offline); a new identity sends
  // an escalation at a bridge step back to plain Tor.
  void networkChanged(bool online, std::optional<std::string> identity);

  // Takes nothing; returns the process-wide SOCKS5 password of the Tor port: 48 lowercase
  // hexadecimal characters from 24 random bytes, new in every process, never stored.
  std::string proxyPassword();
  // Takes nothing; returns the process-wide transport key: the key file's 48 hexadecimal
  // characters when it holds exactly those, else a new key written to the file (mode 0600).
  std::string transportKey();
  // Takes a last-error function; returns the text it holds (invalid UTF-8 replaced), or none.
  static std::optional<std::string> readLastError(
      const std::function<std::int32_t(char*, std::int32_t)>& lastError);
  // Takes a network path; returns its identity: the interface names joined by ",", "|", and the
  // gateways sorted and joined by ","; none when the path is not satisfied.
  static std::optional<std::string> networkIdentity(const platform::NetworkWatch::Path& path);

 signals:
  // Each tells only of a new value that differs from the old one.
  void stateChanged();
  void mayBeBlockedChanged();
  void routeChanged();
  void escalationChanged();

 private:
  static QCoro::Task<> pollLoop(QPointer<TorService> service, platform::Clock* clock,
                                std::shared_ptr<platform::CancelHandle> cancel,
                                platform::Clock::Duration startInstant, bool bridgesInUse);
  static QCoro::Task<> stuckAfterFailure(QPointer<TorService> service, platform::Clock* clock,
                                         std::shared_ptr<platform::CancelHandle> cancel);
  static QCoro::Task<> finishStop(QPointer<TorService> service, TorFunctions functions);
  void launch();
  void startPolling();
  void replacePoller(std::shared_ptr<platform::CancelHandle> next);
  void fail(std::string text);
  void failedStart();
  // Takes the progress just read; returns true when the escalation moved on and started the
  // next step (the calling loop then ends).
  bool checkEscalation(int progress);
  void watchNetwork();

  void setState(State state);
  void setMayBeBlocked(bool value);
  void setRoute(std::optional<TorBridges::Route> route);
  void setEscalation(std::optional<TorBridges::Escalation> escalation);
  void note();

  std::filesystem::path torFolder() const;

  Environment env_;
  State state_ = State::off();
  bool mayBeBlocked_ = false;
  std::optional<TorBridges::Route> route_;
  std::optional<TorBridges::Escalation> escalation_;
  std::optional<std::uint16_t> port_;
  std::shared_ptr<platform::CancelHandle> poller_;
  std::shared_ptr<void> pathMonitor_;
  bool isOnline_ = true;
  std::optional<std::string> network_;
  // The stops not yet ended, and the start asked for meanwhile.
  int stopping_ = 0;
  std::optional<BridgeConfiguration> startAfterStop_;
};

}  // namespace ruvo
