#include "HeadlessDriver.hpp"

#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QUuid>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "HeadlessSettings.hpp"
#include "HeadlessState.hpp"
#include "backup/Erase.hpp"
#include "files/FileTransfer.hpp"
#include "groups/GroupMemberCode.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "platform/keyring/SecretServiceLock.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultCore.hpp"

namespace ruvo::headless {

namespace {

using Json = nlohmann::json;

// How long a new invitation stays open.
constexpr double invitationLifetime = 86400;
// A wait without "timeout" gives up after this many seconds.
constexpr double defaultWaitSeconds = 30;
// How long an erase waits for the keyring to be unlocked at its prompt.
constexpr std::chrono::seconds keyringUnlockPatience{60};
// The restore screen's answers to a code that is no code and to an installation already in use.
constexpr const char* codeTypoText = "That code has a typo: check each character.";
constexpr const char* alreadyUsedText =
    "Ruvo already has chats on this computer. A backup can only be restored into a Ruvo that "
    "hasn't been used yet, so nothing here gets mixed up or overwritten.";
// How often a pending wait looks at the state again.
constexpr std::chrono::milliseconds waitPollInterval{50};
// The state answer goes out in parts of about this size through one buffer kept for the
// driver's life: a store of many messages gives an answer of many megabytes, and a fresh buffer
// of that size is new memory to fault in on every answer.
constexpr std::size_t stateSpillBytes = std::size_t{256} << 10;

std::string idText(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

const Json& field(const Json& request, const char* name) {
  const auto it = request.find(name);
  if (it == request.end()) throw std::invalid_argument(std::string("missing \"") + name + "\"");
  return *it;
}

std::string stringField(const Json& request, const char* name) {
  const Json& value = field(request, name);
  if (!value.is_string()) {
    throw std::invalid_argument(std::string("\"") + name + "\" must be a string");
  }
  return value.get<std::string>();
}

Json ok() { return {{"ok", true}}; }

// Takes a request; returns the recovery code its "code" holds, typed as a user may type it.
// Throws std::invalid_argument with the restore screen's text when it is no code.
RecoveryCode codeField(const Json& request) {
  std::optional<RecoveryCode> code =
      RecoveryCode::fromText(QString::fromStdString(stringField(request, "code")));
  if (!code) throw std::invalid_argument(codeTypoText);
  return std::move(*code);
}

// Takes a request and a field name; returns the UUID the field holds. Throws
// std::invalid_argument when it is missing or not a UUID text.
QUuid idField(const Json& request, const char* name) {
  const QUuid id = QUuid::fromString(QString::fromStdString(stringField(request, name)));
  if (id.isNull()) throw std::invalid_argument(std::string("\"") + name + "\" must be an id");
  return id;
}

// Takes a request; returns the disappearing timer its "seconds" gives (null: off). Throws
// std::invalid_argument when it is missing or neither an integer nor null.
std::optional<std::int64_t> secondsField(const Json& request) {
  const Json& seconds = field(request, "seconds");
  const bool tooLarge = seconds.is_number_unsigned() &&
                        seconds.get<std::uint64_t>() >
                            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if ((!seconds.is_null() && !seconds.is_number_integer()) || tooLarge) {
    throw std::invalid_argument("\"seconds\" must be an integer or null");
  }
  if (seconds.is_null()) return std::nullopt;
  return seconds.get<std::int64_t>();
}

// Takes a chat (contact or group) and its message ids from before a send; returns the id of the
// one new outgoing message, or null when the send made none.
template <typename Chat>
Json newOutgoingMessage(const Chat& chat, const std::set<QUuid>& before) {
  Json id = nullptr;
  for (const auto& message : chat.messages()) {
    if (message->outgoing() && !before.contains(message->id())) id = idText(message->id());
  }
  return id;
}

template <typename Chat>
std::set<QUuid> messageIDs(const Chat& chat) {
  std::set<QUuid> ids;
  for (const auto& message : chat.messages()) ids.insert(message->id());
  return ids;
}

}  // namespace

HeadlessDriver::HeadlessDriver(Messenger& messenger, AppSettings& settings, EncryptedStore& store,
                               QObject* parent)
    : QObject(parent), messenger_(messenger), settings_(settings), store_(store) {
  waitPoll_.setInterval(waitPollInterval);
  connect(&waitPoll_, &QTimer::timeout, this, &HeadlessDriver::checkWait);
}

HeadlessDriver::~HeadlessDriver() = default;

const std::map<std::string, HeadlessDriver::Command>& HeadlessDriver::commands() {
  static const std::map<std::string, Command> table = {
      {"set", &HeadlessDriver::set},
      {"start", &HeadlessDriver::start},
      {"stop", &HeadlessDriver::stop},
      {"invite", &HeadlessDriver::invite},
      {"accept", &HeadlessDriver::accept},
      {"send", &HeadlessDriver::send},
      {"send-file", &HeadlessDriver::sendFile},
      {"download", &HeadlessDriver::download},
      {"save", &HeadlessDriver::save},
      {"timer", &HeadlessDriver::timer},
      {"end", &HeadlessDriver::end},
      {"group-create", &HeadlessDriver::groupCreate},
      {"group-invite", &HeadlessDriver::groupInvite},
      {"group-join", &HeadlessDriver::groupJoin},
      {"group-decline", &HeadlessDriver::groupDecline},
      {"group-send", &HeadlessDriver::groupSend},
      {"group-send-file", &HeadlessDriver::groupSendFile},
      {"group-timer", &HeadlessDriver::groupTimer},
      {"group-rename", &HeadlessDriver::groupRename},
      {"group-read", &HeadlessDriver::groupRead},
      {"group-leave", &HeadlessDriver::groupLeave},
      {"group-remove", &HeadlessDriver::groupRemove},
      {"group-block", &HeadlessDriver::groupBlock},
      {"group-unblock", &HeadlessDriver::groupUnblock},
      {"group-code", &HeadlessDriver::groupCode},
      {"state", &HeadlessDriver::state},
      {"wait", &HeadlessDriver::wait},
      {"quit", &HeadlessDriver::quit},
      {"has-local-data", &HeadlessDriver::hasLocalData},
      {"erase", &HeadlessDriver::erase},
      {"backup", &HeadlessDriver::backup},
      {"check-backup", &HeadlessDriver::checkBackup},
      {"restore", &HeadlessDriver::restore},
  };
  return table;
}

void HeadlessDriver::listen() {
  input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
  connect(input_, &QSocketNotifier::activated, this, &HeadlessDriver::readInput);
}

void HeadlessDriver::readInput() {
  char buffer[65536];
  const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (count <= 0) {
    input_->setEnabled(false);
    inputEnded_ = true;
    // A last line without its newline still counts.
    if (!partialLine_.empty()) lines_.push_back(std::exchange(partialLine_, {}));
  } else {
    partialLine_.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end = partialLine_.find('\n'); end != std::string::npos;
         end = partialLine_.find('\n')) {
      lines_.push_back(partialLine_.substr(0, end));
      partialLine_.erase(0, end + 1);
    }
  }
  runQueuedLines();
}

void HeadlessDriver::runQueuedLines() {
  while (!wait_ && !busy_ && !shutDown_ && !lines_.empty()) {
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    runLine(line);
  }
  if (inputEnded_ && lines_.empty() && !wait_ && !busy_) {
    if (auto error = shutDown()) std::fprintf(stderr, "ruvo-headless: %s\n", error->c_str());
  }
}

void HeadlessDriver::runLine(const std::string& line) {
  if (std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); })) {
    return;
  }
  Json request;
  try {
    request = Json::parse(line);
  } catch (const Json::exception& error) {
    // Not only syntax: a number beyond a double's range is refused while parsing too.
    write({{"error", std::string("bad JSON: ") + error.what()}});
    return;
  }
  try {
    if (!request.is_object()) throw std::invalid_argument("a command must be a JSON object");
    const std::string name = stringField(request, "cmd");
    const auto command = commands().find(name);
    if (command == commands().end()) throw std::invalid_argument("unknown command " + name);
    if (Answer answer = (this->*(command->second))(request)) write(*answer);
  } catch (const std::exception& error) {
    write({{"error", error.what()}});
  }
}

void HeadlessDriver::write(const Json& answer) {
  // Invalid UTF-8 from a peer must not stop the answer.
  const std::string line = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::shared_ptr<Contact> HeadlessDriver::contactArgument(const Json& request) const {
  const std::string text = stringField(request, "contact");
  const QUuid id = QUuid::fromString(QString::fromStdString(text));
  if (id.isNull()) throw std::invalid_argument("\"contact\" must be a contact id");
  auto contact = messenger_.contactWithID(id);
  if (!contact) throw std::invalid_argument("no contact " + text);
  return contact;
}

std::shared_ptr<ChatMessage> HeadlessDriver::messageArgument(const Json& request) const {
  const std::string text = stringField(request, "message");
  const QUuid id = QUuid::fromString(QString::fromStdString(text));
  if (id.isNull()) throw std::invalid_argument("\"message\" must be a message id");
  auto message = messenger_.messageWithID(id);
  if (!message) throw std::invalid_argument("no message " + text);
  return message;
}

std::shared_ptr<ChatGroup> HeadlessDriver::groupArgument(const Json& request) const {
  const QUuid id = idField(request, "group");
  auto group = messenger_.groupWithID(id);
  if (!group) throw std::invalid_argument("no group " + idText(id));
  return group;
}

std::vector<std::shared_ptr<Contact>> HeadlessDriver::contactsArgument(const Json& request) const {
  std::vector<std::shared_ptr<Contact>> contacts;
  const auto it = request.find("contacts");
  if (it == request.end()) return contacts;
  if (!it->is_array()) throw std::invalid_argument("\"contacts\" must be an array of contact ids");
  for (const Json& entry : *it) {
    contacts.push_back(contactArgument(Json{{"contact", entry}}));
  }
  return contacts;
}

HeadlessDriver::Answer HeadlessDriver::set(const Json& request) {
  applySetting(settings_, stringField(request, "key"), field(request, "value"));
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::start(const Json&) {
  if (messenger_.isRunning()) throw std::invalid_argument("already running");
  messenger_.start();
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::stop(const Json&) {
  if (!messenger_.isRunning()) throw std::invalid_argument("not running");
  messenger_.stop();
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::invite(const Json& request) {
  auto contact = messenger_.createInvitation(stringField(request, "name"), invitationLifetime);
  return Json{{"contact", idText(contact->id())}, {"link", contact->invitationLink().value_or("")}};
}

HeadlessDriver::Answer HeadlessDriver::accept(const Json& request) {
  auto contact =
      messenger_.acceptInvitation(stringField(request, "link"), stringField(request, "name"));
  return Json{{"contact", idText(contact->id())}};
}

HeadlessDriver::Answer HeadlessDriver::send(const Json& request) {
  auto contact = contactArgument(request);
  const std::string text = stringField(request, "text");
  const std::set<QUuid> before = messageIDs(*contact);
  messenger_.sendText(text, contact);
  // None for a blank text or a chat that cannot send.
  return answerOnceWritten(Json{{"message", newOutgoingMessage(*contact, before)}});
}

HeadlessDriver::Answer HeadlessDriver::answerOnceWritten(Json answer) {
  // The messenger has started the write that holds the change; a caller told of it before that
  // write is on the disk could lose it to a crash it was told it survives.
  if (store_.isClosed() || store_.isWritten()) return answer;
  busy_ = true;
  QPointer<HeadlessDriver> self(this);
  store_.whenWritten([self, answer = std::move(answer)](bool) {
    // Later, from the event loop: the lines that follow may save and write, which must not
    // happen inside the store's own answer. A failed write shows the text as failed.
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(), [driver = self.data(), answer] { driver->finishCommand(answer); },
        Qt::QueuedConnection);
  });
  return std::nullopt;
}

HeadlessDriver::Answer HeadlessDriver::sendFile(const Json& request) {
  auto contact = contactArgument(request);
  const std::string path = stringField(request, "path");
  const std::set<QUuid> before = messageIDs(*contact);
  try {
    messenger_.sendFile(path, contact);
  } catch (const Messenger::FileError& error) {
    // The text the chat would show.
    return Json{{"error", error.errorDescription()}};
  }
  // None for a chat that cannot send.
  return Json{{"message", newOutgoingMessage(*contact, before)}};
}

HeadlessDriver::Answer HeadlessDriver::download(const Json& request) {
  auto message = messageArgument(request);
  const auto state = message->fileState();
  if (!message->file() || !state) throw std::invalid_argument("the message has no file");
  // The messenger ignores the other states silently; the caller should know.
  if (state != ChatMessage::FileState::waiting && state != ChatMessage::FileState::failed) {
    throw std::invalid_argument("the file is " + rawValue(*state) + ", not waiting or failed");
  }
  messenger_.downloadFile(message);
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::save(const Json& request) {
  auto message = messageArgument(request);
  const std::filesystem::path target = stringField(request, "path");
  const std::optional<FileAttachment> file = message->file();
  if (!file) throw std::invalid_argument("the message has no file");
  // A sent file's blob is on the device from the start; a received one once it is available.
  if (!message->outgoing() && message->fileState() != ChatMessage::FileState::available) {
    throw std::invalid_argument("the file is not downloaded");
  }
  // The same decrypted copy the app opens, copied out before a stop or start removes it.
  const std::filesystem::path copy = FileTransfer::openCopy(message->id(), *file);
  std::filesystem::copy_file(copy, target, std::filesystem::copy_options::overwrite_existing);
  std::error_code ignored;
  std::filesystem::remove(copy, ignored);
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::timer(const Json& request) {
  // The timer is checked before the contact, so a malformed one is named as such.
  const std::optional<std::int64_t> seconds = secondsField(request);
  messenger_.setDisappearingTimer(seconds, contactArgument(request));
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::end(const Json& request) {
  messenger_.endChat(contactArgument(request));
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::groupCreate(const Json& request) {
  auto group = messenger_.createGroup(stringField(request, "name"), contactsArgument(request));
  return Json{{"group", idText(group->id())}};
}

HeadlessDriver::Answer HeadlessDriver::groupInvite(const Json& request) {
  auto group = groupArgument(request);
  messenger_.inviteToGroup(contactsArgument(request), group);
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::groupJoin(const Json& request) {
  messenger_.joinGroup(groupArgument(request));
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::groupDecline(const Json& request) {
  messenger_.declineGroupInvitation(groupArgument(request));
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::groupSend(const Json& request) {
  auto group = groupArgument(request);
  const std::string text = stringField(request, "text");
  const std::set<QUuid> before = messageIDs(*group);
  messenger_.sendGroupText(text, group);
  // None for a blank text or a group that cannot send.
  return Json{{"message", newOutgoingMessage(*group, before)}};
}

HeadlessDriver::Answer HeadlessDriver::groupSendFile(const Json& request) {
  auto group = groupArgument(request);
  const std::string path = stringField(request, "path");
  const std::set<QUuid> before = messageIDs(*group);
  try {
    messenger_.sendGroupFile(path, group);
  } catch (const Messenger::FileError& error) {
    // The text the chat would show.
    return Json{{"error", error.errorDescription()}};
  }
  // None for a group that cannot send.
  return Json{{"message", newOutgoingMessage(*group, before)}};
}

HeadlessDriver::Answer HeadlessDriver::groupTimer(const Json& request) {
  auto group = groupArgument(request);
  messenger_.setGroupTimer(secondsField(request), group);
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::groupRename(const Json& request) {
  auto group = groupArgument(request);
  messenger_.renameGroup(stringField(request, "name"), group);
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::groupRead(const Json& request) {
  messenger_.markGroupRead(groupArgument(request));
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::groupLeave(const Json& request) {
  messenger_.leaveGroup(groupArgument(request));
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::groupRemove(const Json& request) {
  auto group = groupArgument(request);
  messenger_.removeGroupMember(idField(request, "member"), group);
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::groupBlock(const Json& request) {
  auto group = groupArgument(request);
  messenger_.blockGroupMember(idField(request, "member"), group);
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::groupUnblock(const Json& request) {
  auto group = groupArgument(request);
  messenger_.unblockGroupMember(idField(request, "member"), group);
  return ok();
}

HeadlessDriver::Answer HeadlessDriver::groupCode(const Json& request) {
  auto group = groupArgument(request);
  const QUuid memberID = idField(request, "member");
  std::optional<GroupMember> member;
  if (const auto session = openGroupSession(*group)) member = session->current.member(memberID);
  if (!member) throw std::invalid_argument("no such member in the group's current epoch");
  return Json{{"code", safetyCode(*member, group->id())}};
}

HeadlessDriver::Answer HeadlessDriver::state(const Json&) {
  // Answered here as text: the state of a large store is megabytes, never worth a tree.
  stateBuffer_.clear();
  stateBuffer_.reserve(stateSpillBytes + stateSpillBytes / 4);
  bool spilled = false;
  const SnapshotSpill spill{stateSpillBytes, [&spilled](const std::string& part) {
                              std::fwrite(part.data(), 1, part.size(), stdout);
                              spilled = true;
                            }};
  try {
    writeSnapshot(messenger_, stateBuffer_, spill);
  } catch (...) {
    // A line begun must end before the error's own line.
    if (spilled) std::fputc('\n', stdout);
    throw;
  }
  stateBuffer_.push_back('\n');
  std::fwrite(stateBuffer_.data(), 1, stateBuffer_.size(), stdout);
  std::fflush(stdout);
  return std::nullopt;
}

HeadlessDriver::Answer HeadlessDriver::wait(const Json& request) {
  const Json& condition = field(request, "for");
  double seconds = defaultWaitSeconds;
  if (request.contains("timeout")) {
    const Json& timeout = request.at("timeout");
    if (!timeout.is_number() || timeout.get<double>() < 0) {
      throw std::invalid_argument("\"timeout\" must be a number of seconds");
    }
    seconds = timeout.get<double>();
  }
  // A malformed condition is answered at once, not after the timeout.
  if (conditionHolds(condition, snapshot(messenger_))) return ok();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  wait_ = PendingWait{condition, deadline};
  waitPoll_.start();
  return std::nullopt;
}

void HeadlessDriver::checkWait() {
  if (!wait_) return;
  std::optional<Json> answer;
  try {
    Json now = snapshot(messenger_);
    if (conditionHolds(wait_->condition, now)) {
      answer = ok();
    } else if (std::chrono::steady_clock::now() >= wait_->deadline) {
      answer = Json{{"error", "timed out"}, {"state", std::move(now)}};
    }
  } catch (const std::exception& error) {
    answer = Json{{"error", error.what()}};
  }
  if (!answer) return;
  waitPoll_.stop();
  wait_.reset();
  write(*answer);
  runQueuedLines();
}

HeadlessDriver::Answer HeadlessDriver::quit(const Json&) {
  // Answered once the store is on disk, so that a caller may restart on the same folder.
  if (auto error = shutDown()) return Json{{"error", *error}};
  return ok();
}

std::optional<std::string> HeadlessDriver::shutDown() {
  if (shutDown_) return std::nullopt;
  shutDown_ = true;
  if (input_) input_->setEnabled(false);
  if (messenger_.isRunning()) {
    messenger_.stop();
  } else {
    messenger_.flushBeforeSleep();
  }
  std::optional<std::string> error;
  try {
    store_.flush();
  } catch (const std::exception& failure) {
    error = std::string("the store could not be written: ") + failure.what();
  }
  // After the answer of the quit that called this, not before it.
  QMetaObject::invokeMethod(this, &HeadlessDriver::finished, Qt::QueuedConnection);
  return error;
}

HeadlessDriver::Answer HeadlessDriver::hasLocalData(const Json&) {
  return Json{{"hasLocalData", messenger_.hasLocalData()}};
}

HeadlessDriver::Answer HeadlessDriver::erase(const Json&) {
  busy_ = true;
  // Runs on by itself; dropping the task object does not stop it. It answers when it ends.
  runErase();
  return std::nullopt;
}

HeadlessDriver::Answer HeadlessDriver::backup(const Json& request) {
  std::filesystem::path archive = stringField(request, "path");
  busy_ = true;
  runBackup(std::move(archive));
  return std::nullopt;
}

HeadlessDriver::Answer HeadlessDriver::checkBackup(const Json& request) {
  std::filesystem::path archive = stringField(request, "path");
  RecoveryCode code = codeField(request);
  busy_ = true;
  runCheckBackup(std::move(archive), std::move(code));
  return std::nullopt;
}

HeadlessDriver::Answer HeadlessDriver::restore(const Json& request) {
  std::filesystem::path archive = stringField(request, "path");
  RecoveryCode code = codeField(request);
  if (messenger_.hasLocalData()) throw std::invalid_argument(alreadyUsedText);
  busy_ = true;
  runRestore(std::move(archive), std::move(code));
  return std::nullopt;
}

QCoro::Task<> HeadlessDriver::runErase() {
  if (!keyringLock_) keyringLock_ = std::make_unique<platform::SecretServiceLock>();
  Erase::Targets targets{&VaultCore::shared(), &settings_.defaults(), Erase::appDataFolders(), {}};
  const Erase::Outcome outcome = co_await Erase::eraseEverything(
      messenger_, &store_, std::move(targets), keyringLock_.get(), keyringUnlockPatience);
  if (!outcome.refusal.empty()) {
    finishCommand({{"error", outcome.refusal}});
    co_return;
  }
  Json answer = ok();
  if (!outcome.report.complete()) answer["left"] = outcome.report.summary();
  write(answer);
  Erase::quitNow();
}

void HeadlessDriver::finishCommand(const Json& answer) {
  write(answer);
  busy_ = false;
  runQueuedLines();
}

}  // namespace ruvo::headless
