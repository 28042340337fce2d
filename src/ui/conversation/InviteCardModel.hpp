#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>

#include "platform/Clock.hpp"
#include "platform/TaskHandle.hpp"

namespace ruvo {

class LocaleFormat;

// The card that hands on one invite link: the link (drawn as a QR code by the view), when it
// expires, and the copy button, which reads "Copied" for 2 seconds after a copy. Every card
// starts with `copied` false. Main thread only.
class InviteCardModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString link READ link WRITE setLink NOTIFY linkChanged)
  // When the invitation expires; an invalid date for none, which hides the expiry line.
  Q_PROPERTY(QDateTime expiresAt READ expiresAt WRITE setExpiresAt NOTIFY expiresAtChanged)
  Q_PROPERTY(bool hasExpiry READ hasExpiry NOTIFY expiresAtChanged)
  // "Expires in 6 days (Tue 3:04 PM)", relative to the time it is read.
  Q_PROPERTY(QString expiryText READ expiryText NOTIFY expiresAtChanged)
  Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
  Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY copiedChanged)
  Q_PROPERTY(QString copyIcon READ copyIcon NOTIFY copiedChanged)

 public:
  static constexpr std::chrono::seconds copiedFor{2};
  // Clipboard histories that honour this hint keep no copy of the one-time link.
  static constexpr const char* secretHintFormat = "x-kde-passwordManagerHint";

  // Tells time by the app's clock (AppContext).
  explicit InviteCardModel(QObject* parent = nullptr);
  InviteCardModel(platform::Clock& clock, QObject* parent = nullptr);
  // Ends the wait of `copied`, which goes back to false.
  ~InviteCardModel() override;

  const QString& link() const noexcept { return link_; }
  void setLink(const QString& link);
  const QDateTime& expiresAt() const noexcept { return expiresAt_; }
  void setExpiresAt(const QDateTime& expiresAt);
  bool hasExpiry() const noexcept { return expiresAt_.isValid(); }
  QString expiryText() const;
  bool copied() const noexcept { return copied_; }
  QString copyTitle() const;
  QString copyIcon() const;

  // Takes nothing; puts the link alone on the clipboard as plain text (marked secret) and shows
  // "Copied" for 2 seconds; copying again meanwhile does not make the wait longer.
  Q_INVOKABLE void copy();

 signals:
  void linkChanged();
  void expiresAtChanged();
  void copiedChanged();

 private:
  void setCopied(bool copied);

  platform::Clock* clock_;
  QString link_;
  QDateTime expiresAt_;
  bool copied_ = false;
  platform::TaskHandle reset_;
  mutable std::unique_ptr<LocaleFormat> format_;
};

}  // namespace ruvo
