#pragma once

#include <QObject>
#include <QString>

namespace ruvo {

// What the settings' update section needs of the app's updater, which lives above the screens:
// whether this build checks at all, the update site's host, the automatic-check switch and a
// check by hand. The app's updater is the one; it becomes `current` while it lives. Main thread
// only.
class UpdateControls : public QObject {
  Q_OBJECT

 public:
  explicit UpdateControls(QObject* parent = nullptr);
  ~UpdateControls() override;

  // The controls the app made (the latest one alive), or null.
  static UpdateControls* current() noexcept;

  // Whether this build ever checks (it names a feed and its key).
  virtual bool checksAtAll() const = 0;
  // The host name of the update site; empty when the build names none.
  virtual QString siteHost() const = 0;
  // Whether a check by hand can start now.
  virtual bool canCheckForUpdates() const = 0;
  virtual bool checksAutomatically() const = 0;
  // Takes whether to check in the background; stores it.
  virtual void setChecksAutomatically(bool on) = 0;
  // Takes nothing; the check by hand (asks first while the app's traffic goes through Tor).
  virtual void checkForUpdates() = 0;

 signals:
  void canCheckForUpdatesChanged();
  void checksAutomaticallyChanged();
};

}  // namespace ruvo
