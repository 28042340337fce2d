#pragma once

#include <QByteArray>
#include <QSslServer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ruvo::testing {

// A small HTTPS server on 127.0.0.1 with a throw-away certificate that this process trusts, for
// the file-server client's answers that the shared test world cannot give: any status and
// header, a body with no announced length, or one that never ends.
class LocalHttpsServer {
 public:
  struct Request {
    QByteArray method;
    QByteArray path;
    std::map<QByteArray, QByteArray> headers;  // names lowercased
    QByteArray body;
  };

  struct Reply {
    int status = 200;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool announceLength = true;  // false: chunked transfer encoding, no length
    bool endless = false;        // chunked 64 KiB pieces for as long as the client reads
    // Announce this length whatever the body holds, and keep the connection open after it:
    // a server that stalls or lies about its size.
    std::optional<qint64> announcedLength;
    // Send nothing and keep the connection open: a server that never answers.
    bool hold = false;
  };

  using Handler = std::function<Reply(const Request&)>;

  // Makes the certificate (trusted from then on by this process) and listens. Throws
  // std::runtime_error when either fails.
  explicit LocalHttpsServer(Handler handler);
  ~LocalHttpsServer();

  // Takes nothing; returns "https://127.0.0.1:<port>".
  QString url() const;
  // Takes nothing; returns the requests served so far, oldest first.
  const std::vector<Request>& requests() const { return requests_; }
  // Takes nothing; returns the body bytes written by endless replies so far.
  std::int64_t endlessBytesSent() const { return endlessBytesSent_; }
  // Takes nothing; returns how many connections are still open (a client that aborts its
  // request closes its connection).
  int openConnections() const;

 private:
  struct Connection;
  void accept();
  void serve(Connection& connection);

  Handler handler_;
  QSslServer server_;
  std::vector<Request> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::int64_t endlessBytesSent_ = 0;
};

}  // namespace ruvo::testing
