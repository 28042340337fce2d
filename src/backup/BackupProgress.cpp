#include "backup/BackupProgress.hpp"

#include <QMetaObject>

namespace ruvo {

void BackupProgress::setStatus(const QString& status) {
  if (status == status_) return;
  status_ = status;
  emit statusChanged();
}

void BackupProgress::report(double fraction) {
  QMetaObject::invokeMethod(
      this,
      [this, fraction] {
        if (fraction == fraction_) return;
        fraction_ = fraction;
        emit fractionChanged();
      },
      Qt::QueuedConnection);
}

}  // namespace ruvo
