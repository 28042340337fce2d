#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ruvo::test {

// One ruvo-headless process for a test: run on a private bus with a keyring of its own whose
// home, like its data folder, lives under a folder the test keeps, so that the process can be
// quit and launched again on the same data. Talks JSON lines to it (tools/README.md). Failures
// are std::runtime_error with the side's name, which GoogleTest reports as the test's failure.
class HeadlessProcess {
 public:
  using Json = nlohmann::json;

  // Takes the side's name (for messages), its folder, further arguments of the driver
  // (`--tor-network FILE`) and a command the process is started through (`setpriv ...` to run
  // it as another user; empty: none); starts nothing.
  HeadlessProcess(std::string name, QString folder, QStringList arguments = {},
                  QStringList launcher = {});
  // Ends a process still running: a quit, and a kill when that does not end it.
  ~HeadlessProcess();
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;

  // Takes nothing; starts the process. Throws when it does not start.
  void launch();
  // Takes a raw input line (no newline); returns the parsed answer line. Throws when the process
  // ends or no answer comes within `patience`.
  Json line(const std::string& text, std::chrono::milliseconds patience = std::chrono::seconds(60));
  // Takes a command; writes it without waiting for its answer (read it later with `answer`).
  // Throws when the process is not running or cannot take it.
  void post(const Json& request);
  // Takes how long to wait; returns the next answer line, parsed. Throws as `line`.
  Json answer(std::chrono::milliseconds patience = std::chrono::seconds(60));
  // Takes nothing; kills the driver process itself (SIGKILL, no chance to write anything), waits
  // until the whole process tree has ended and returns the answers it had written by then that
  // no `answer` or `line` has read yet. Throws when it cannot find or end the process.
  std::vector<Json> crash();
  // Takes a command; returns its answer (an error answer too). Throws as `line`; a wait is given
  // its own timeout and a margin.
  Json command(const Json& request);
  // As `command`, but throws when the answer is an error.
  Json ok(const Json& request);
  // Takes a condition of the wait command and a timeout in seconds; throws when it does not
  // hold in time (the message carries the side's state then).
  void waitFor(const Json& condition, double seconds = 30);
  // Takes nothing; returns the answer of the state command.
  Json state() { return ok({{"cmd", "state"}}); }
  // Takes a display name and further settings; launches the process, sets the name, records the
  // first-run choice as made (the messenger stays offline before it), turns off the encrypted
  // DNS, the automatic replacement of relays and the random wait of replies (no test waits them
  // out), then the further settings (which may override these), and starts the messenger.
  void begin(const std::string& displayName, const Json& settings);
  // Takes nothing; sends quit and waits for the process to end. Throws when quit fails or the
  // process does not end cleanly.
  void quit();
  // Takes nothing; waits for the process to end by itself (after a command that ends it). Throws
  // when it does not end in time or not with exit code 0.
  void waitForEnd();

  const std::string& name() const noexcept { return name_; }

 private:
  [[noreturn]] void fail(const std::string& what) const;
  // Takes the target of an answer; moves the first whole line of `pending_` there, parsed, and
  // returns true, or returns false when no whole line is pending. Throws for a line not JSON.
  bool takeAnswer(Json& out);

  std::string name_;
  QString folder_;
  QStringList arguments_;
  QStringList launcher_;
  QProcess process_;
  QByteArray pending_;
};

// Takes a path, a size and a seed; writes that many pseudo-random bytes there and returns their
// SHA-256 in hex. Throws when the file cannot be written.
std::string writeRandomFile(const QString& path, std::int64_t size, unsigned seed);
// Takes a path; returns the SHA-256 in hex of the file there, empty when it cannot be read.
std::string fileHash(const QString& path);

// Takes the sender, its contact, the receiver, its contact, a text and the longest wait in
// seconds; sends the text and waits until the receiver holds it once and the sender has its
// receipt. Returns the message id.
std::string deliver(HeadlessProcess& from, const std::string& contact, HeadlessProcess& to,
                    const std::string& toContact, const std::string& text, double timeout);

// Takes a side's folder; returns the labels of the app's items in its keyring, as the Secret
// Service lists them (run on the side's own bus and keyring, so the side must not be running).
// Only the labels: the listing holds the secrets too.
QStringList keyringItems(const QString& folder);
// Takes a folder; returns the names in it, hidden ones too.
QStringList namesIn(const QString& folder);

}  // namespace ruvo::test
