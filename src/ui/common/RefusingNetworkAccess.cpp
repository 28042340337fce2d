/*
 * Answers every request of the manager it creates with a reply that is already finished and failed
 * when the caller receives it, so no connection is opened.
 */
#include "ui/common/RefusingNetworkAccess.hpp"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

namespace ruvo {

namespace {

// A reply that fails at once with "operation canceled" and reads nothing.
class RefusedReply final : public QNetworkReply {
 public:
  RefusedReply(const QNetworkRequest& request, QNetworkAccessManager::Operation operation,
               QObject* parent)
      : QNetworkReply(parent) {
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    setError(OperationCanceledError, QStringLiteral("Ruvo's screens load nothing from the network"));
    open(ReadOnly | Unbuffered);
    // Set before the signals go out, so a caller that polls `isFinished` instead of connecting
    // sees the end too.
    setFinished(true);
    // Waits for the event loop: the caller can connect to the reply only after `createRequest`
    // returns, so signals emitted here would reach nobody.
    QTimer::singleShot(0, this, [this] {
      emit errorOccurred(OperationCanceledError);
      emit finished();
    });
  }
  // The reply is finished from the start, so there is nothing to stop.
  void abort() override {}
  qint64 readData(char*, qint64) override { return -1; }
  qint64 bytesAvailable() const override { return 0; }
};

class RefusingManager final : public QNetworkAccessManager {
 public:
  explicit RefusingManager(QObject* parent) : QNetworkAccessManager(parent) {
    // Should anything get past createRequest, it has nowhere to go either.
    setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 9));
  }

 protected:
  QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                               QIODevice*) override {
    return new RefusedReply(request, operation, this);
  }
};

}  // namespace

QNetworkAccessManager* RefusingNetworkAccess::create(QObject* parent) {
  return new RefusingManager(parent);
}

}  // namespace ruvo
