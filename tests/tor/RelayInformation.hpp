#pragma once

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <string>

#include "world/World.hpp"

namespace ruvo {

// Fetches relay1's information document through a SOCKS5 port with the given credentials, the way
// the relay pool's sessions go; returns the body, or "error: " and the error.
inline std::string fetchRelayInformation(std::uint16_t port, const QString& userName,
                                         const QString& password) {
  QNetworkAccessManager manager;
  manager.setProxy(
      QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", port, userName, password));
  QString url = World::instance().relay("relay1").url;
  url.replace("wss://", "https://");
  QNetworkRequest request{QUrl(url)};
  request.setRawHeader("Accept", "application/nostr+json");
  QNetworkReply* reply = manager.get(request);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  std::string out = reply->isFinished() && reply->error() == QNetworkReply::NoError
                        ? reply->readAll().toStdString()
                        : "error: " + reply->errorString().toStdString();
  reply->abort();
  delete reply;
  return out;
}

}  // namespace ruvo
