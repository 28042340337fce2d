#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backup/RecoveryCode.hpp"

class QSocketNotifier;

namespace ruvo {

class AppSettings;
class ChatGroup;
class ChatMessage;
class Contact;
class EncryptedStore;
class Messenger;

namespace platform {
class SecretServiceLock;
}

namespace headless {

// Runs the commands of standard input against one messenger: each line is one JSON object with
// a "cmd", answered by exactly one JSON line on standard output, in order (tools/README.md). A
// "wait" holds back the lines after it until it is answered. Bad input is answered with
// {"error": text} and never ends the program; "quit" and the end of input stop the messenger,
// write the store and emit `finished`. Main thread only.
class HeadlessDriver final : public QObject {
  Q_OBJECT

 public:
  // Takes the messenger, its settings and its store (kept by reference; they must outlive the
  // driver). Reads nothing until `listen`.
  HeadlessDriver(Messenger& messenger, AppSettings& settings, EncryptedStore& store,
                 QObject* parent = nullptr);
  ~HeadlessDriver() override;

  // Takes nothing; starts reading standard input. Never throws.
  void listen();

 signals:
  // The driver is done: the messenger is stopped and the store written.
  void finished();

 private:
  using Json = nlohmann::json;
  // An answer now, or nothing when the command answers later (a wait).
  using Answer = std::optional<Json>;
  using Command = Answer (HeadlessDriver::*)(const Json& request);

  // The command table: one function per command name.
  static const std::map<std::string, Command>& commands();

  Answer set(const Json& request);
  Answer start(const Json& request);
  Answer stop(const Json& request);
  Answer invite(const Json& request);
  Answer accept(const Json& request);
  Answer send(const Json& request);
  Answer sendFile(const Json& request);
  Answer download(const Json& request);
  Answer save(const Json& request);
  Answer timer(const Json& request);
  Answer end(const Json& request);
  Answer groupCreate(const Json& request);
  Answer groupInvite(const Json& request);
  Answer groupJoin(const Json& request);
  Answer groupDecline(const Json& request);
  Answer groupSend(const Json& request);
  Answer groupSendFile(const Json& request);
  Answer groupTimer(const Json& request);
  Answer groupRename(const Json& request);
  Answer groupRead(const Json& request);
  Answer groupLeave(const Json& request);
  Answer groupRemove(const Json& request);
  Answer groupBlock(const Json& request);
  Answer groupUnblock(const Json& request);
  Answer groupCode(const Json& request);
  Answer state(const Json& request);
  Answer wait(const Json& request);
  Answer quit(const Json& request);
  Answer hasLocalData(const Json& request);
  Answer erase(const Json& request);
  Answer backup(const Json& request);
  Answer checkBackup(const Json& request);
  Answer restore(const Json& request);

  // Takes a request; returns the contact its "contact" names. Throws std::invalid_argument for
  // a missing or malformed id or an unknown contact.
  std::shared_ptr<Contact> contactArgument(const Json& request) const;
  // Takes a request; returns the message its "message" names. Throws std::invalid_argument for
  // a missing or malformed id or an unknown message.
  std::shared_ptr<ChatMessage> messageArgument(const Json& request) const;
  // Takes a request; returns the group its "group" names. Throws std::invalid_argument for a
  // missing or malformed id or an unknown group.
  std::shared_ptr<ChatGroup> groupArgument(const Json& request) const;
  // Takes a request; returns the contacts its "contacts" array names, in its order (an absent
  // array is none). Throws std::invalid_argument for a malformed id or an unknown contact.
  std::vector<std::shared_ptr<Contact>> contactsArgument(const Json& request) const;

  void readInput();
  void runQueuedLines();
  void runLine(const std::string& line);
  void write(const Json& answer);
  void checkWait();
  // Erases everything; answers and ends the process, or answers the refusal and reads on.
  QCoro::Task<> runErase();
  // Takes the archive's path; brings the messenger to rest, stops Tor, writes the archive under a
  // new recovery code and reads it back. Answers the code, or the error after deleting the
  // archive and starting the messenger again when it ran.
  QCoro::Task<> runBackup(std::filesystem::path archive);
  // Takes an archive and its code; restores it into a staging folder that goes again, installing
  // nothing. Answers ok or the error.
  QCoro::Task<> runCheckBackup(std::filesystem::path archive, RecoveryCode code);
  // Takes an archive and its code; restores it, stops everything and installs it, then answers
  // and ends the process (exit code 0; 1 when the install failed). Before the install a failure
  // is answered and the driver reads on, nothing changed.
  QCoro::Task<> runRestore(std::filesystem::path archive, RecoveryCode code);
  // Takes the answer of a command that saved; gives it back when everything saved is on the
  // disk already, else holds the lines after it and answers once the store has written it.
  Answer answerOnceWritten(Json answer);
  // Takes an answer; writes it, lets the lines after the running command go on and runs them.
  void finishCommand(const Json& answer);
  // Stops the messenger, writes the store and emits `finished` (once); returns the error of
  // writing the store, or nothing.
  std::optional<std::string> shutDown();

  struct PendingWait {
    Json condition;
    std::chrono::steady_clock::time_point deadline;
  };

  Messenger& messenger_;
  AppSettings& settings_;
  EncryptedStore& store_;
  QSocketNotifier* input_ = nullptr;
  std::string partialLine_;
  // The state answer's text, kept between answers (see `state`).
  std::string stateBuffer_;
  std::deque<std::string> lines_;
  std::optional<PendingWait> wait_;
  QTimer waitPoll_;
  bool inputEnded_ = false;
  // While an erase, a backup, a check or a restore runs, the lines after it wait.
  bool busy_ = false;
  std::unique_ptr<platform::SecretServiceLock> keyringLock_;
  bool shutDown_ = false;
};

}  // namespace headless
}  // namespace ruvo
