#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace ruvo {

// The picture of a test run that the test-host window shows: one entry per test with its suite,
// file, name, status and failure messages, and one record per fuzzing target at work. Only test
// code running inside the test host writes it, from any thread; the window copies it on the main
// thread at every refresh. The lists are shared immutable values, so a copy costs two reference
// counts and never changes afterwards.
class TestProgress {
 public:
  // A signed span of time: whole seconds and attoseconds (10^-18 s).
  struct Span {
    std::int64_t seconds = 0;
    std::int64_t attoseconds = 0;
    bool operator==(const Span&) const = default;
    // Takes a duration; returns it as a span.
    static Span of(std::chrono::nanoseconds duration);
    // Takes nothing; returns the seconds with their fraction.
    double totalSeconds() const;
  };

  struct Running {
    std::chrono::steady_clock::time_point since;
    bool operator==(const Running&) const = default;
  };
  struct Passed {
    Span time;
    bool operator==(const Passed&) const = default;
  };
  struct Failed {
    std::optional<Span> time;
    bool operator==(const Failed&) const = default;
  };
  struct Waiting {
    bool operator==(const Waiting&) const = default;
  };
  // Runs only when enabled; left out of every total.
  struct Conditional {
    bool operator==(const Conditional&) const = default;
  };
  using Status = std::variant<Running, Passed, Failed, Waiting, Conditional>;

  struct Entry {
    QString suite;
    QString file;
    QString name;
    Status status = Waiting{};
    QStringList failures;
    std::int64_t activeCases = 0;
    Span elapsed;
    bool operator==(const Entry&) const = default;
    // Takes nothing; returns file + "/" + name, unique within a snapshot.
    QString id() const { return file + QLatin1Char('/') + name; }
  };

  struct Fuzzing {
    QString target;
    std::int64_t inputs = 0;
    std::int64_t perSecond = 0;
    std::int64_t memoryMB = 0;
    std::optional<Span> remaining;
    bool operator==(const Fuzzing&) const = default;
  };

  using Entries = std::shared_ptr<const std::vector<Entry>>;
  using FuzzingRecords = std::shared_ptr<const std::vector<Fuzzing>>;

  struct Snapshot {
    Entries entries = std::make_shared<const std::vector<Entry>>();
    FuzzingRecords fuzzing = std::make_shared<const std::vector<Fuzzing>>();
  };

  struct State {
    Snapshot snapshot;
    // The writer's own bookkeeping; nothing in the application reads it.
    std::map<QString, std::int64_t> index;
    bool catalogLoaded = false;
  };

  // Takes nothing; returns the one instance, empty until a writer fills it.
  static TestProgress& shared();

  // Takes nothing; returns the entries and fuzzing records as of one moment, holding the lock
  // only to take a reference to each list.
  Snapshot currentSnapshot() const;
  // Takes a change; applies it to the state under the lock (keep it short: the window waits).
  void write(const std::function<void(State&)>& change);

  // Counts over a list of entries.
  static int passedCount(const std::vector<Entry>& entries);
  static int failedCount(const std::vector<Entry>& entries);
  static std::vector<Entry> runningEntries(const std::vector<Entry>& entries);
  // The entries that are not conditional.
  static int countedTotal(const std::vector<Entry>& entries);

 private:
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace ruvo
