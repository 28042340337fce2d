#include "ui/quick/QuickFixture.hpp"

#include <QJSEngine>

#include "model/ChatGroup.hpp"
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

QString QuickFixture::addGroup(const QString& name) {
  auto group =
      ChatGroup::create(QUuid::createUuid(), name.toStdString(), ChatGroup::State::active, true);
  group = messenger_->context.insert(group);
  messenger_->context.save();
  return idText(group->id());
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

bool QuickFixture::hasDefault(const QString& key) const {
  return rig.settings.defaults().object(key.toStdString()).has_value();
}

}  // namespace ruvo::test
