#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include "tor/service/TorService.hpp"

namespace ruvo {

// One row with Tor's state: a progress bar while it starts (else an icon) and a text with the
// bridge route in use, and under it "This network blocks Tor." once the automatic escalation has
// moved on to bridges (texts: TorStatusTexts). Follows the Tor service. Main thread only.
class TorStatusModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text NOTIFY changed)
  // The freedesktop icon before the text; empty while starting, when the bar stands there.
  Q_PROPERTY(QString icon READ icon NOTIFY changed)
  Q_PROPERTY(QColor iconColor READ iconColor NOTIFY changed)
  // The bootstrap percent while Tor starts (0 to 100); -1 otherwise.
  Q_PROPERTY(int percent READ percent NOTIFY changed)
  // The second line; empty when there is none.
  Q_PROPERTY(QString blockedLine READ blockedLine NOTIFY changed)

 public:
  // Takes the Tor service of the app context's messenger.
  explicit TorStatusModel(QObject* parent = nullptr);
  // Takes the Tor service, which outlives the model.
  explicit TorStatusModel(TorService& tor, QObject* parent = nullptr);

  QString text() const;
  QString icon() const;
  QColor iconColor() const;
  int percent() const;
  QString blockedLine() const;

 signals:
  void changed();

 private:
  QPointer<TorService> tor_;
};

}  // namespace ruvo
