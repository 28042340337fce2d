#include "backup/BackupProgress.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace ruvo {

void BackupProgress::setStatus(const QString& status) {
  if (status == status_) return;
  status_ = status;
  emit statusChanged();
}

void BackupProgress::setFraction(double fraction) {
  if (fraction == fraction_) return;
  fraction_ = fraction;
  emit fractionChanged();
}

std::function<void(double)> BackupProgress::reportTo(BackupProgress* progress) {
  if (!progress) return {};
  // Posted to the application rather than to the progress, which may be gone by the time the
  // work reports.
  return [target = QPointer<BackupProgress>(progress)](double fraction) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [target, fraction] {
          if (target) target->setFraction(fraction);
        },
        Qt::QueuedConnection);
  };
}

}  // namespace ruvo
