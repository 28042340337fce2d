#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "platform/TaskHandle.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

class Contact;
class Messenger;
class ModelWatcher;
class SaveWatcher;

// The banner over the composer while a text sent to the contact has not reached a relay for
// over two minutes: why (Tor still connecting, or the chat's relays refuse messages) and a
// connection check whose answer stays until the next check. Whether it shows is decided against
// the latest 15-second tick of the clock, counted from when the banner was made, and again at
// every change of the contact, its messages or the route. Main thread only.
class SlowSendingBannerModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY contactIdChanged)
  Q_PROPERTY(bool visible READ visible NOTIFY changed)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
  Q_PROPERTY(bool checking READ checking NOTIFY changed)
  // The last check's answer; empty before the first one ends.
  Q_PROPERTY(QString result READ result NOTIFY changed)
  Q_PROPERTY(QString checkText READ checkText NOTIFY changed)
  Q_PROPERTY(bool checkEnabled READ checkEnabled NOTIFY changed)

 public:
  // Ticks between two decisions whether the banner shows.
  static constexpr int tickSeconds = 15;

  // Takes the messenger and clock of the app's context.
  explicit SlowSendingBannerModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: never shown) and the clock, which outlive the banner.
  SlowSendingBannerModel(Messenger* messenger, platform::Clock& clock, QObject* parent = nullptr);
  ~SlowSendingBannerModel() override;

  const QString& contactId() const noexcept { return contactId_; }
  void setContactId(const QString& id);
  bool visible() const noexcept { return visible_; }
  static QString title();
  QString explanation() const;
  bool checking() const noexcept { return checking_; }
  const QString& result() const noexcept { return result_; }
  QString checkText() const;
  bool checkEnabled() const noexcept { return !checking_ && !offline_; }

  // Takes nothing; probes the servers, sends what waits and tells whether the user's own
  // connection works. Only one check runs at a time; it finishes even when the banner hides.
  Q_INVOKABLE void checkConnection();

 signals:
  void contactIdChanged();
  void changed();

 private:
  std::shared_ptr<Contact> lookUp() const;
  void refresh();
  static QCoro::Task<> check(QPointer<SlowSendingBannerModel> self, QPointer<Messenger> messenger);

  QPointer<Messenger> messenger_;
  platform::Clock* clock_;
  std::unique_ptr<SaveWatcher> saves_;
  std::unique_ptr<ModelWatcher> watcher_;
  platform::TaskHandle ticks_;
  Date lastTick_;
  QString contactId_;
  bool visible_ = false;
  bool offline_ = false;
  QString name_;
  bool checking_ = false;
  QString result_;
};

}  // namespace ruvo
