#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

namespace ruvo {

class AppSettings;
class UpdateControls;

// The update section: the automatic-check switch, a sentence about where a check goes (straight
// to the update site, also while the app's traffic goes through Tor or a proxy) and "Check Now".
// A build that names no update feed never checks: its updates come from the distribution, the
// switch and the button are disabled and the sentence says so. Main thread only.
class UpdateSettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      bool checksAutomatically READ checksAutomatically WRITE setChecksAutomatically NOTIFY changed)
  Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY changed)
  Q_PROPERTY(bool canCheck READ canCheck NOTIFY changed)
  Q_PROPERTY(QString sentence READ sentence NOTIFY changed)

 public:
  // Takes the app's update controls and the settings of the current context.
  explicit UpdateSettingsModel(QObject* parent = nullptr);
  // Takes the update controls (null: the build never checks) and the settings, which must
  // outlive the model.
  UpdateSettingsModel(UpdateControls* controls, AppSettings& settings, QObject* parent = nullptr);

  bool checksAutomatically() const;
  // Takes the switch's value; hands it to the updater (which keeps it).
  void setChecksAutomatically(bool on);
  bool switchEnabled() const;
  bool canCheck() const;
  // Whether the app's traffic goes through Tor or a proxy: then the check bypasses it.
  bool throughTor() const;
  QString sentence() const;

  // Takes nothing; "Check Now". Does nothing while no check can start.
  Q_INVOKABLE void checkNow();

 signals:
  void changed();

 private:
  QPointer<UpdateControls> controls_;
  AppSettings* settings_;
};

}  // namespace ruvo
