#pragma once

#include <QQmlNetworkAccessManagerFactory>

namespace ruvo {

// The QML engine's network access: a manager that refuses every request. Screens show data from
// other people; should markup or a remote image ever slip into a text, the engine must not fetch
// it (outside every proxy, it would reveal the user's address). Local images come from image
// providers over decrypted data, never from the network.
class RefusingNetworkAccess final : public QQmlNetworkAccessManagerFactory {
 public:
  QNetworkAccessManager* create(QObject* parent) override;
};

}  // namespace ruvo
