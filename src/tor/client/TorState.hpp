#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ruvo {

class TorClientRuntime;

// What a connection of the SOCKS5 front uses to reach Tor: tor's own SOCKS socket and the
// isolation token it presents there (empty: the client's shared, unisolated streams). Streams
// with different tokens never share a circuit (tor isolates by SOCKS user name and password).
struct TorClientHandle {
  std::string socksPath;
  std::string isolationToken;
};

// The process-wide state of the Tor component that its launches and its SOCKS5 front share:
// the status, the generation, the client slot, the isolation map, the proxy password and the last
// error. Each lock is held for one look-up, copy, take, store or publication; only a failure's
// publication takes the error's lock inside its own.
class TorState {
 public:
  // The client of one launch: whatever keeps it running, its generation, and its handle.
  struct Record {
    std::shared_ptr<TorClientRuntime> runtime;  // none for a stub upstream in tests
    std::uint64_t generation = 0;
    std::shared_ptr<const TorClientHandle> client;
  };

  // 0 to 99 bootstrap percent, 100 ready, -1 failed.
  std::atomic<std::int32_t> status{0};
  // The SOCKS5 front's port once open (-3 when its port could not be read), else 0.
  std::atomic<std::int32_t> proxyPort{0};
  // The number of launches so far.
  std::atomic<std::uint64_t> generation{0};

  // Takes a failure text; makes it the last error. Never throws.
  void setLastError(std::string text);
  // Takes nothing; returns a copy of the last error.
  std::string lastError() const;
  // Takes a buffer and its length; copies the last error (cut, NUL added) and returns the bytes
  // copied, or its full length when the buffer is null or the length is 0 or less.
  std::int32_t copyLastError(char* buffer, std::int32_t length) const noexcept;
  // Takes nothing; starts a new launch: the generation moves on and status goes back to 0 in one
  // step, so nothing an earlier launch publishes can land after the reset. Returns the new
  // generation.
  std::uint64_t beginGeneration() noexcept;
  // Takes a launch's generation and a percent; while that launch is the current one, raises status
  // to the percent if status lies in 0 to 99 (never lowers it, never leaves 100 or -1).
  void raiseStatus(std::uint64_t launch, std::int32_t percent) noexcept;
  // Takes a launch's generation; makes status 100 while that launch is the current one.
  void publishReady(std::uint64_t launch) noexcept;
  // Takes a launch's generation and a failure text; while that launch is the current one, makes
  // the text the last error and status -1.
  void publishFailure(std::uint64_t launch, std::string text);

  // Takes a password; keeps it unless one is kept already.
  void setPasswordOnce(const std::string& password);
  // Takes a password; returns whether it equals the kept one, in time that depends only on its
  // length. False when none is kept.
  bool passwordMatches(const std::string& password) const;

  // Takes nothing; empties the client slot and returns what it held.
  std::optional<Record> takeClient();
  // Takes a record; stores it if its generation is still the current one, else hands it back.
  std::optional<Record> storeClient(Record record);
  // Takes nothing; returns the slot's client and generation while the slot holds the current
  // generation, else nothing.
  std::optional<std::pair<std::shared_ptr<const TorClientHandle>, std::uint64_t>> currentClient()
      const;
  // Takes nothing; returns a copy of the slot's record, if any.
  std::optional<Record> peekClient() const;

  // Takes nothing; empties the isolation map.
  void clearIsolation();
  // Takes a non-empty user name, the generation of the client in use and that client; returns
  // the user name's isolated client for that generation, making it on first use.
  std::shared_ptr<const TorClientHandle> isolatedClient(
      const std::string& userName, std::uint64_t generation,
      const std::shared_ptr<const TorClientHandle>& base);

 private:
  // Held by every change of status that depends on the generation, and by the generation's
  // moves: a launch's check that it is current and its publication are then one step.
  std::mutex publishMutex_;

  mutable std::mutex errorMutex_;
  std::string lastError_;

  mutable std::mutex passwordMutex_;
  std::optional<std::string> password_;

  mutable std::mutex slotMutex_;
  std::optional<Record> slot_;

  struct IsolationMap {
    std::uint64_t generation = 0;
    std::map<std::string, std::shared_ptr<const TorClientHandle>> clients;
  };
  std::mutex isolationMutex_;
  std::optional<IsolationMap> isolation_;
  std::uint64_t nextToken_ = 0;
};

}  // namespace ruvo
