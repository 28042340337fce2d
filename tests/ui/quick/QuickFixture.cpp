/*
 * Puts together the app's core (vault, lock, router, messenger and context) on a scratch folder, a
 * keyring and a clock that tests can move, and hands it to QML tests as the global object
 * "fixture". QML passes ids as text, and most methods look up or write the object straight in the
 * messenger's store or the settings, so a screen can be brought into a state without a peer. Times
 * come from the rig's clock. The recovery screens get a separate world of their own, which is
 * launched, damaged and launched again. Construction and teardown follow a fixed order because the
 * parts point at each other and the storage key is installed for the whole process.
 */
#include "ui/quick/QuickFixture.hpp"

#include <QImage>
#include <QJSEngine>
#include <QPainter>
#include <QTcpSocket>
#include <fstream>

#include "crypto/Random.hpp"
#include "messenger/FileAttaching.hpp"
#include "messenger/GroupSupport.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "model/StorageKey.hpp"
#include "platform/qr/QrCode.hpp"
#include "protocol/Invitation.hpp"
#include "ui/common/Router.hpp"
#include "ui/groups/PendingGroupErrors.hpp"
#include "ui/unit/ChatTestSupport.hpp"

namespace ruvo::test {

QuickFixture::QuickFixture() {
  vault_ = std::make_unique<VaultCore>(
      Keychain(keyring_->service(), keyring_),
      std::filesystem::path(dir_.path().toStdString()) / "Ruvo-vault-check", [] { return false; },
      std::make_shared<platform::NoBiometricProvider>());
  VaultCore* vault = vault_.get();
  // The provider is process-wide and holds a bare pointer to this vault, so the destructor must
  // replace it before the vault goes.
  StorageKey::install([vault] { return vault->storageKey(); });
  appLock_ = std::make_unique<AppLock>(*vault_, rig.clock, nullptr, nullptr);
  router_ = std::make_unique<Router>();
  Messenger::Environment environment = rig.environment();
  // Has to come before the messenger is made, since the environment it changes is moved into the
  // messenger on the next line.
  tor_.install(environment, std::filesystem::path(dir_.path().toStdString()) / "tor");
  messenger_ = rig.make(nullptr, std::move(environment));
  context_ = std::make_unique<AppContext>(*appLock_, *router_, rig.clock);
  context_->setMessenger(messenger_.get());
  // The backup sheets' flow, acting on nothing outside the process.
  backupSession_ = std::make_unique<BackupSession>(*context_, BackupSession::Environment{});
}

// Takes things down from user to used: the recovery model before the startup it was made from, the
// backup session before its context, the context before the messenger it was given. The key
// provider is cleared last, still ahead of the vault, which goes with the members after this body.
QuickFixture::~QuickFixture() {
  recoveryModel_.reset();
  recoveryStartup_.reset();
  recoveryWorld_.reset();
  backupSession_.reset();
  context_.reset();
  messenger_.reset();
  pump();
  StorageKey::install({});
}

void QuickFixture::attach(QQmlEngine& engine) {
  engine.globalObject().setProperty(QStringLiteral("fixture"), engine.newQObject(this));
  // A QObject without a parent may otherwise pass to the JavaScript engine, whose garbage
  // collector would then delete the fixture while the test still owns it.
  QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

QString QuickFixture::addContact(const QString& name) {
  auto contact = Contact::create(name.toStdString(), Contact::State::connected, {});
  // The pointer that insert returns replaces the local one, so the id handed out is that of the
  // stored contact.
  contact = messenger_->context.insert(contact);
  messenger_->context.save();
  return idText(contact->id());
}

QString QuickFixture::addSendableContact(const QString& name) {
  return idText(insertSendableContact(messenger_->context, name.toStdString())->id());
}

// Writes the message as already received, without going through the messenger's receiving path. An
// unknown id does nothing.
void QuickFixture::receiveText(const QString& id, const QString& text) {
  const auto contact = messenger_->context.fetchUnique<Contact>(QUuid(id));
  if (!contact) return;
  const Date now = std::chrono::time_point_cast<Date::duration>(rig.clock.now());
  auto message = ChatMessage::create(QUuid::createUuid(), text.toStdString(), false, now,
                                     ChatMessage::Status::received);
  message->setContact(contact);
  messenger_->context.save();
}

void QuickFixture::receiveUnsupported(const QString& id) {
  const auto contact = messenger_->context.fetchUnique<Contact>(QUuid(id));
  if (!contact) return;
  const Date now = std::chrono::time_point_cast<Date::duration>(rig.clock.now());
  auto message =
      ChatMessage::create(QUuid::createUuid(), "", false, now, ChatMessage::Status::received);
  // These bytes are set as they are, with no sealing call, so they mark the message as unsupported
  // but are not made to be opened.
  message->setSealedUnsupported(Bytes{1, 2, 3});
  message->setContact(contact);
  messenger_->context.save();
}

// An unknown contact and one without messages both give an empty list.
QStringList QuickFixture::messageBodies(const QString& id) const {
  QStringList bodies;
  if (const auto contact = messenger_->context.fetchUnique<Contact>(QUuid(id))) {
    for (const auto& message : contact->sortedMessages()) {
      bodies << QString::fromStdString(message->body());
    }
  }
  return bodies;
}

QString QuickFixture::addInvitation(const QString& label) {
  return idText(messenger_->createInvitation(label.toStdString(), 3600)->id());
}

// Made by Invitation directly and not through the messenger, which therefore has no record of it,
// as with a link from somebody else. Only the link is kept of what make returns.
QString QuickFixture::foreignInviteLink() {
  const Date now = std::chrono::time_point_cast<Date::duration>(rig.clock.now());
  return QString::fromStdString(
      Invitation::make({"wss://relay1.example"}, 4, 3600, now).first.link());
}

QString QuickFixture::contactName(const QString& id) const {
  const auto contact = messenger_->context.fetchUnique<Contact>(QUuid(id));
  return contact ? QString::fromStdString(contact->name()) : QString();
}

QString QuickFixture::contactState(const QString& id) const {
  const auto contact = messenger_->context.fetchUnique<Contact>(QUuid(id));
  return contact ? QString::fromStdString(contact->stateRaw()) : QString();
}

void QuickFixture::setSafetyCode(const QString& id, const QString& code) {
  if (const auto contact = messenger_->context.fetchUnique<Contact>(QUuid(id))) {
    contact->setSealedSafetyCode(SealedBox::sealText(code.toStdString()));
    messenger_->context.save();
  }
}

// The text is stored without a check here, so the caller must spell a state as contactState
// returns it.
void QuickFixture::setContactState(const QString& id, const QString& state) {
  if (const auto contact = messenger_->context.fetchUnique<Contact>(QUuid(id))) {
    contact->setStateRaw(state.toStdString());
    messenger_->context.save();
  }
}

bool QuickFixture::isVerified(const QString& id) const {
  const auto contact = messenger_->context.fetchUnique<Contact>(QUuid(id));
  return contact && contact->isVerified();
}

// The rig's clock, not the system's, so QML sees the steps made by advanceClock.
QDateTime QuickFixture::now() const {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(rig.clock.now().time_since_epoch())
          .count());
}

void QuickFixture::expireInvitations() {
  const Date now = std::chrono::time_point_cast<Date::duration>(rig.clock.now());
  // Passes a moment 8760 hours ahead as the present instead of moving the clock, so now() and the
  // times of later messages stay as they were.
  messenger_->expireInvitations(now + std::chrono::hours(24 * 365));
}

void QuickFixture::advanceClock(int milliseconds) {
  rig.clock.advance(std::chrono::milliseconds(milliseconds));
}

// A bare group with no session, creator or roster; addMadeGroup is for screens that need those.
QString QuickFixture::addGroup(const QString& name) {
  auto group =
      ChatGroup::create(QUuid::createUuid(), name.toStdString(), ChatGroup::State::active, true);
  group = messenger_->context.insert(group);
  messenger_->context.save();
  return idText(group->id());
}

void QuickFixture::postGroupError(const QString& groupId, const QString& text) {
  PendingGroupErrors::shared().post(QUuid(groupId), text);
}

// Builds a group that the user created. The same member id goes into the member list, the session
// and the creator field, and must match in all three; with two others the group has three members.
QString QuickFixture::addMadeGroup(const QString& name, const QStringList& others) {
  const platform::Ed25519PrivateKey own;
  const QUuid me = QUuid::createUuid();
  std::vector<GroupMember> members{{me, "Me", own.publicKey(), std::nullopt}};
  for (const QString& other : others) {
    // The private key ends with this pass of the loop. Only the public half stays in the group, so
    // the fixture can't act as the other members later.
    const platform::Ed25519PrivateKey key;
    members.push_back({QUuid::createUuid(), other.toStdString(), key.publicKey(), std::nullopt});
  }
  const QUuid groupID = QUuid::createUuid();
  const GroupEpoch epoch{1, randomBytes(32), members, {"wss://relay1.example.com"}, std::nullopt};
  auto group = ChatGroup::create(groupID, name.toStdString(), ChatGroup::State::active, true);
  // Session, creator and roster are all set before the insert, so the first save already holds a
  // complete group.
  storeGroupSession(
      *group, GroupSession::fromEpoch(groupID, me, own.rawRepresentation(), std::nullopt, epoch));
  group->setCreatorMemberID(me);
  group->setSealedRoster(sealGroupRoster(GroupRoster{}));
  messenger_->context.insert(group);
  messenger_->context.save();
  return idText(groupID);
}

QString QuickFixture::addFileMessage(const QString& contactId, const QString& name,
                                     const QString& type, const QString& content, bool outgoing,
                                     const QString& state) {
  const auto contact = messenger_->contactWithID(QUuid(contactId));
  if (!contact) return {};
  const QByteArray utf8 = content.toUtf8();
  const Bytes plain(utf8.begin(), utf8.end());
  // One id for both the sealing and the message: the file is sealed under the id of the message
  // that carries it.
  const QUuid id = QUuid::createUuid();
  const auto key = platform::SymmetricKey::random(32);
  const SealedAttachment sealed = sealAttachedFile(plain, key, id);
  FileAttachment file;
  file.name = name.toStdString();
  file.type = type.toStdString();
  // The size of the unsealed content in UTF-8 bytes, not in characters: "é" counts as 2.
  file.size = static_cast<std::int64_t>(plain.size());
  file.key = Bytes(key.bytes().begin(), key.bytes().end());
  file.sha256 = sealed.sha256;
  file.parts = sealed.parts;
  const Date now = std::chrono::time_point_cast<Date::duration>(rig.clock.now());
  auto message =
      ChatMessage::create(id, file.name, outgoing, now,
                          outgoing ? ChatMessage::Status::sent : ChatMessage::Status::received);
  message->setSealedFile(sealFileAttachment(file));
  // The state is taken as given and not checked against the direction, so a test can set up any
  // pairing.
  message->setFileStateRaw(state.toStdString());
  message->setContact(contact);
  messenger_->context.insert(message);
  messenger_->context.save();
  return idText(id);
}

// Empty both for an unknown message and for one that has no file state.
QString QuickFixture::fileState(const QString& messageId) const {
  const auto message = messenger_->messageWithID(QUuid(messageId));
  if (!message || !message->fileStateRaw()) return {};
  return QString::fromStdString(*message->fileStateRaw());
}

void QuickFixture::removeAllChats() {
  messenger_->context.removeAll<Contact>();
  messenger_->context.removeAll<ChatGroup>();
  messenger_->context.save();
}

void QuickFixture::setHasChosenPrivacy(bool chosen) { rig.settings.setHasChosenPrivacy(chosen); }

void QuickFixture::setDefaultsFlag(const QString& key, bool value) {
  rig.settings.defaults().set(key.toStdString(), value);
}

// Asks whether anything is stored under the key, so a flag set to false still counts as present.
bool QuickFixture::hasDefault(const QString& key) const {
  return rig.settings.defaults().object(key.toStdString()).has_value();
}

}  // namespace ruvo::test

namespace ruvo::test {

// Puts a passphrase in place by writing the keyring directly. The storage key is read first, while
// the vault is open, then wrapped with the passphrase at the lowest iteration count the vault
// allows, which keeps the test quick.
void QuickFixture::lockWithPassphrase(const QString& passphrase) {
  const platform::SymmetricKey key = vault_->storageKey();
  keyring_->put(
      VaultCore::passphraseAccount,
      VaultCore::wrapKey(key.bytes(), passphrase.toStdString(), VaultCore::minimumIterations));
  // The keyring was changed behind the lock's back, so it has to look again before it is told to
  // lock.
  appLock_->refresh();
  appLock_->lock();
}

void QuickFixture::removePassphrase() {
  keyring_->remove({keyring_->service(), VaultCore::passphraseAccount, true});
  appLock_->refresh();
}

void QuickFixture::unlock(const QString& passphrase) {
  appLock_->unlockWithPassphrase(passphrase.toStdString());
}

// Launches a fresh world once so that it is intact, damages it, and launches it again so that the
// second startup meets the problem. "storageKey" removes the stored key; any other text damages
// one store file. The returned model lasts until the next call or the fixture's end.
RecoveryViewModel* QuickFixture::recoveryModel(const QString& problem) {
  recoveryModel_.reset();
  recoveryStartup_.reset();
  recoveryWorld_ = std::make_unique<AppWorld>();
  AppWorld& world = *recoveryWorld_;
  world.launch(recoveryStartup_, "1.0 (1)");
  if (problem == QLatin1String("storageKey")) {
    world.keyring->remove({world.keyring->service(), VaultCore::plainAccount, true});
  } else {
    // Replaces the file's whole content with seven bytes. The stream is a temporary and closes at
    // the end of the statement, so the damage is on disk before the second launch.
    std::ofstream(world.support / "Store" / "shard-03.box", std::ios::trunc) << "damaged";
  }
  world.launch(recoveryStartup_, "2.0 (2)");
  RecoveryViewModel::Actions actions;
  // Copied text is collected for the test to read, while reveal and quit do nothing, so a click
  // can't open a file manager or end the test process.
  actions.copy = [this](const QString& text) { copied_.append(text); };
  actions.reveal = [](const std::filesystem::path&) {};
  actions.quit = [] {};
  recoveryModel_ =
      std::make_unique<RecoveryViewModel>(*recoveryStartup_, world.clock, std::move(actions));
  // The unique_ptr owns the model; without this, QML could take over the returned object and
  // delete it a second time.
  QJSEngine::setObjectOwnership(recoveryModel_.get(), QJSEngine::CppOwnership);
  return recoveryModel_.get();
}

QStringList QuickFixture::recoveryFiles() const {
  QStringList files;
  if (!recoveryWorld_) return files;
  const std::filesystem::path root = recoveryWorld_->support;
  // Lists folders as well as files, relative to the root. The iterator promises no order, hence
  // the sort below.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    files.append(QString::fromStdString(std::filesystem::relative(entry.path(), root).string()));
  }
  files.sort();
  return files;
}

void QuickFixture::askAlert(const QString& title, const QString& text, const QStringList& buttons,
                            int defaultButton, int cancelButton) {
  DialogService::Alert alert;
  alert.title = title;
  alert.text = text;
  alert.buttons = buttons;
  alert.defaultButton = defaultButton;
  // A negative index means no cancel button and leaves the alert's own default in place.
  if (cancelButton >= 0) alert.cancelButton = cancelButton;
  context_->dialogs()->alert(alert, [this](std::optional<int> button) {
    // The count tells a dismissed alert from one not answered yet: both leave an invalid
    // lastAnswer_, while button 0 gives a valid 0.
    ++answers_;
    lastAnswer_ = button ? QVariant(*button) : QVariant();
  });
}

QUrl QuickFixture::scratchFile(const QString& name) const {
  const QString path = dir_.filePath(name);
  // The unnamed stream creates the file and closes it at once; a file already there under that
  // name is emptied.
  std::ofstream(path.toStdString());
  return QUrl::fromLocalFile(path);
}

QString QuickFixture::qrCodeImage(const QString& text, const QString& name) const {
  const platform::QrCode code = platform::QrCode::encode(text.toStdString());
  constexpr int scale = 4;
  // Leaves a white margin of 4 modules on each side, which scanners need. A code of size 21 gives
  // (21 + 8) * 4 = 116 pixels, with the code itself on 84 of them, starting at 16.
  const int side = (code.size() + 8) * scale;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  // The painter is a temporary, so painting has ended before the image is saved.
  QPainter(&image).drawImage(QRect(4 * scale, 4 * scale, code.size() * scale, code.size() * scale),
                             code.image());
  const QString path = dir_.filePath(name);
  image.save(path);
  return path;
}

// Shares its counter and last answer with askAlert, so a test should compare the count before and
// after.
void QuickFixture::askForFile() {
  DialogService::FilePanel panel;
  panel.title = QStringLiteral("Choose a file");
  context_->dialogs()->chooseFile(panel, [this](std::optional<QString> path) {
    ++answers_;
    lastAnswer_ = path ? QVariant(*path) : QVariant();
  });
}

int QuickFixture::listenForFetches() {
  // A second call must not connect the handler again, or connections would be handled by two; it
  // just returns the same port. Port 0 below lets the system pick a free one.
  if (fetchListener_.isListening()) return fetchListener_.serverPort();
  fetchListener_.listen(QHostAddress::LocalHost, 0);
  connect(&fetchListener_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = fetchListener_.nextPendingConnection()) {
      socket->setParent(this);
      // "GET /path HTTP/1.1": the path is what tells one fetch from another.
      connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // The request line can arrive in pieces, so nothing is read until it is whole. "GET /a
        // HTTP/1.1" then gives "/a", and a line without a second word gives an empty path, as
        // value() does not fail on a missing index.
        if (!socket->canReadLine()) return;
        const QList<QByteArray> request = socket->readLine().trimmed().split(' ');
        fetchedPaths_.append(QString::fromLatin1(request.value(1)));
        // Closes without an HTTP response, so a fetch is recorded but gets no content. The socket
        // is deleted later because this runs inside its own signal.
        socket->disconnectFromHost();
        socket->deleteLater();
      });
    }
  });
  return fetchListener_.serverPort();
}

namespace {

std::vector<std::string> stdList(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& entry : list) out.push_back(entry.toStdString());
  return out;
}

QStringList qtList(const std::vector<std::string>& list) {
  QStringList out;
  for (const std::string& entry : list) out << QString::fromStdString(entry);
  return out;
}

}  // namespace

void QuickFixture::setServerLists(const QStringList& relays, const QStringList& fileServers) {
  rig.settings.setRelays(stdList(relays));
  rig.settings.setFileServers(stdList(fileServers));
}

QStringList QuickFixture::relays() const { return qtList(rig.settings.relays()); }

QStringList QuickFixture::fileServers() const { return qtList(rig.settings.fileServers()); }

int QuickFixture::autoDownloadMB() const { return static_cast<int>(rig.settings.autoDownloadMB()); }

void QuickFixture::setRelayFailure(const QString& url, const QString& error) {
  const Date now = std::chrono::time_point_cast<Date::duration>(rig.clock.now());
  rig.settings.updateRelayHealth([&](RelayHealthBook& book) {
    // Creates the record when the relay has none, so the url must be spelled as in the relay list
    // for the failure to belong to that relay.
    RelayHealthBook::Record& record = book.records[url.toStdString()];
    record.failingSince = now;
    record.lastError = error.toStdString();
  });
}

// A missing key reads the same as a stored empty text; hasDefault tells the two apart.
QString QuickFixture::storedText(const QString& key) const {
  return QString::fromStdString(rig.settings.defaults().string(key.toStdString()).value_or(""));
}

}  // namespace ruvo::test
