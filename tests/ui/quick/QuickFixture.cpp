#include "ui/quick/QuickFixture.hpp"

#include <QJSEngine>
#include <fstream>

#include "model/Contact.hpp"
#include "model/StorageKey.hpp"
#include "ui/common/Router.hpp"

namespace ruvo::test {

QuickFixture::QuickFixture() {
  vault_ = std::make_unique<VaultCore>(
      Keychain(keyring_->service(), keyring_),
      std::filesystem::path(dir_.path().toStdString()) / "Ruvo-vault-check", [] { return false; },
      std::make_shared<platform::NoBiometricProvider>());
  VaultCore* vault = vault_.get();
  StorageKey::install([vault] { return vault->storageKey(); });
  appLock_ = std::make_unique<AppLock>(*vault_, rig.clock, nullptr, nullptr);
  router_ = std::make_unique<Router>();
  messenger_ = rig.make();
  context_ = std::make_unique<AppContext>(*appLock_, *router_, rig.clock);
  context_->setMessenger(messenger_.get());
}

QuickFixture::~QuickFixture() {
  recoveryModel_.reset();
  recoveryStartup_.reset();
  recoveryWorld_.reset();
  context_.reset();
  messenger_.reset();
  pump();
  StorageKey::install({});
}

void QuickFixture::attach(QQmlEngine& engine) {
  engine.globalObject().setProperty(QStringLiteral("fixture"), engine.newQObject(this));
  QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

QString QuickFixture::addContact(const QString& name) {
  auto contact = Contact::create(name.toStdString(), Contact::State::connected, {});
  contact = messenger_->context.insert(contact);
  messenger_->context.save();
  return idText(contact->id());
}

}  // namespace ruvo::test

namespace ruvo::test {

void QuickFixture::lockWithPassphrase(const QString& passphrase) {
  const platform::SymmetricKey key = vault_->storageKey();
  keyring_->put(
      VaultCore::passphraseAccount,
      VaultCore::wrapKey(key.bytes(), passphrase.toStdString(), VaultCore::minimumIterations));
  appLock_->refresh();
  appLock_->lock();
}

RecoveryViewModel* QuickFixture::recoveryModel(const QString& problem) {
  recoveryModel_.reset();
  recoveryStartup_.reset();
  recoveryWorld_ = std::make_unique<AppWorld>();
  AppWorld& world = *recoveryWorld_;
  world.launch(recoveryStartup_, "1.0 (1)");
  if (problem == QLatin1String("storageKey")) {
    world.keyring->remove({world.keyring->service(), VaultCore::plainAccount, true});
  } else {
    std::ofstream(world.support / "Store" / "shard-03.box", std::ios::trunc) << "damaged";
  }
  world.launch(recoveryStartup_, "2.0 (2)");
  RecoveryViewModel::Actions actions;
  actions.copy = [this](const QString& text) { copied_.append(text); };
  actions.reveal = [](const std::filesystem::path&) {};
  actions.quit = [] {};
  recoveryModel_ =
      std::make_unique<RecoveryViewModel>(*recoveryStartup_, world.clock, std::move(actions));
  QJSEngine::setObjectOwnership(recoveryModel_.get(), QJSEngine::CppOwnership);
  return recoveryModel_.get();
}

QStringList QuickFixture::recoveryFiles() const {
  QStringList files;
  if (!recoveryWorld_) return files;
  const std::filesystem::path root = recoveryWorld_->support;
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
  if (cancelButton >= 0) alert.cancelButton = cancelButton;
  context_->dialogs()->alert(alert, [this](std::optional<int> button) {
    ++answers_;
    lastAnswer_ = button ? QVariant(*button) : QVariant();
  });
}

QUrl QuickFixture::scratchFile(const QString& name) const {
  const QString path = dir_.filePath(name);
  std::ofstream(path.toStdString());
  return QUrl::fromLocalFile(path);
}

void QuickFixture::askForFile() {
  DialogService::FilePanel panel;
  panel.title = QStringLiteral("Choose a file");
  context_->dialogs()->chooseFile(panel, [this](std::optional<QString> path) {
    ++answers_;
    lastAnswer_ = path ? QVariant(*path) : QVariant();
  });
}

}  // namespace ruvo::test
