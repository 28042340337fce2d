#pragma once

#include <QCoroTask>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.hpp"
#include "protocol/Date.hpp"
#include "relay/ProxySetting.hpp"
#include "relay/RelayCheckError.hpp"
#include "relay/RelayEnvironment.hpp"
#include "relay/ServerCatalog.hpp"

namespace ruvo {

// How each server fared in the periodic health checks, and which servers left the user's list,
// when and why. It answers which servers in use to replace, in which order to try replacements,
// and how soon to check again. A value: it reads no clock and touches no network (the probes
// below are its static companions).
class RelayHealthBook {
 public:
  struct Record {
    std::optional<Date> lastChecked;
    std::optional<Date> lastSuccess;
    std::optional<Date> failingSince;  // first failure of the current run of failures
    std::int64_t consecutiveFailures = 0;
    std::int64_t consecutiveRefusals = 0;
    std::optional<std::string> lastError;
    bool operator==(const Record&) const = default;
  };

  struct Removal {
    std::string url;
    Date date;
    std::string reason;
    bool operator==(const Removal&) const = default;
  };

  // The outcomes of one health check, by server URL.
  using Outcomes = std::map<std::string, ProbeOutcome>;

  static constexpr double kRemovalMemorySeconds = 2'592'000;  // 30 days
  static constexpr double kFailingLongEnoughSeconds = 86'400;
  static constexpr int kShortDelaySeconds = 600;
  static constexpr int kLongDelaySeconds = 3600;

  std::map<std::string, Record> records;
  std::vector<Removal> removals;  // in the order of recording

  bool operator==(const RelayHealthBook&) const = default;

  // Takes one health check's outcomes for this book's servers, its date and whether any probe of
  // the same check on the other kind of server succeeded; records every outcome. When no probe of
  // the whole check succeeded (the machine was offline) nothing at all changes.
  void recordRound(const Outcomes& outcomes, Date date, bool otherKindSucceeded = false);
  // Takes both books and both kinds' outcomes of one health check and its date; records each
  // kind in its book, judging "offline" by the whole check. Never throws beyond allocation.
  static void recordHealthCheck(RelayHealthBook& relayBook, const Outcomes& relayOutcomes,
                                RelayHealthBook& fileServerBook, const Outcomes& fileOutcomes,
                                Date date);
  // Takes a URL, a reason and a date; appends the removal, forgets removals older than 30 days
  // and deletes the URL's record.
  void recordRemoval(const std::string& url, const std::string& reason, Date date);

  // Takes the servers in use (in the user's order), a catalog of their kind and the date;
  // returns those to replace, in the same order. Reads records only.
  std::vector<std::string> removalCandidates(const std::vector<std::string>& inUse,
                                             const ServerCatalog& catalog, Date now) const;
  // Takes the servers in use, the catalog, the operator IDs counted as in use, the servers about
  // to be removed, the date and the randomness for the shuffles; returns the candidates in the
  // order to try them. Reads removals only.
  std::vector<std::string> replacements(const std::vector<std::string>& inUse,
                                        const ServerCatalog& catalog,
                                        const std::set<std::string>& operatorsInUse,
                                        const std::vector<std::string>& removing, Date now,
                                        RelayRandom& random = RelayRandom::system()) const;
  // Takes the servers in use and the catalog; returns the seconds until the next check: 600
  // while a catalog server has one or two refusals in a row, else 3600.
  int nextCheckDelay(const std::vector<std::string>& servers, const ServerCatalog& catalog) const;

  // Takes nothing; returns the stored JSON (dates as seconds since 2001-01-01 UTC).
  nlohmann::json toJson() const;
  // Takes stored JSON; returns the book. Throws DecodingError for a value of the wrong type or a
  // removal that lacks a key; missing record keys read as absent or 0.
  static RelayHealthBook fromJson(const nlohmann::json& json);
  // Takes the stored bytes; returns the book, or nothing when they are not a readable book (the
  // settings then start with an empty one). Never throws.
  static std::optional<RelayHealthBook> decode(std::string_view bytes);
  // Takes nothing; returns the JSON text to store. Never throws beyond allocation.
  std::string encode() const;

  // --- probes ---------------------------------------------------------------------------------

  // Takes a relay URL, the proxy, the retention period in days, an optional cancel handle and
  // the environment; publishes a throw-away sealed event to a throw-away mailbox, checks that the
  // relay accepts it, delivers it to a subscriber and hands it out by id to a fresh connection,
  // then asks for its deletion. Returns the outcome, or nothing when the probe was cancelled
  // (a cancelled probe is not judged). Never throws.
  static QCoro::Task<std::optional<ProbeOutcome>> checkRelay(
      std::string url, ProxySetting proxy, int retentionDays,
      std::shared_ptr<platform::CancelHandle> cancel = {}, RelayEnvironment environment = {});
  // Takes an event id, a relay URL, the proxy, an optional cancel handle and the environment;
  // returns true when a fresh connection to the relay gets that event back by id (answers of at
  // most 1 MiB, at most five frames, 20 s per wait). Never throws.
  static QCoro::Task<bool> readBack(std::string eventID, std::string url, ProxySetting proxy,
                                    std::shared_ptr<platform::CancelHandle> cancel = {},
                                    RelayEnvironment environment = {});
  // What one text frame of a read-back answer says about the event asked for.
  enum class ReadBackFrame { found, ended, other };
  // Takes one text frame and the event id asked for; returns found for an EVENT frame whose event
  // has that id, ended for EOSE, CLOSED or text that is no frame, other for anything else. Never
  // throws.
  static ReadBackFrame readBackFrame(std::string_view text, const std::string& eventID);
  // Takes a file-server URL, the proxy and an optional cancel handle; uploads a throw-away
  // sealed blob, downloads it again from the server's own host and checks it, then deletes it.
  // Returns the outcome, or nothing when cancelled. Never throws. Defined in the library
  // ruvo_relay_files (it needs the file client).
  static QCoro::Task<std::optional<ProbeOutcome>> checkFileServer(
      std::string url, ProxySetting proxy, std::shared_ptr<platform::CancelHandle> cancel = {});
};

}  // namespace ruvo
