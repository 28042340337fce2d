// ruvo-update-sign: makes the maker's update key and signs update feeds (tools/README.md).
//   ruvo-update-sign keygen KEYFILE            a new key; prints its public key
//   ruvo-update-sign public-key KEYFILE        prints the key's public key
//   ruvo-update-sign sign KEYFILE FEED OUTPUT  writes FEED signed, as the app reads it
#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/crypto/PlatformCrypto.hpp"

namespace {

using ruvo::Bytes;
using ruvo::ByteView;
using ruvo::platform::Ed25519PrivateKey;

int usage() {
  std::fputs(
      "usage: ruvo-update-sign keygen KEYFILE\n"
      "       ruvo-update-sign public-key KEYFILE\n"
      "       ruvo-update-sign sign KEYFILE FEED OUTPUT\n",
      stderr);
  return 2;
}

int fail(const QString& message) {
  std::fprintf(stderr, "ruvo-update-sign: %s\n", qPrintable(message));
  return 1;
}

QByteArray base64(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()))
      .toBase64();
}

ByteView view(const QByteArray& data) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(data.constData()),
                  static_cast<std::size_t>(data.size()));
}

// The key file: one line, the Base64 text of the 32-byte seed.
std::optional<Ed25519PrivateKey> readKey(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const auto seed = QByteArray::fromBase64Encoding(file.readAll().trimmed(),
                                                   QByteArray::AbortOnBase64DecodingErrors);
  if (!seed || seed.decoded.size() != static_cast<qsizetype>(Ed25519PrivateKey::seedByteCount)) {
    return std::nullopt;
  }
  return Ed25519PrivateKey(view(*seed));
}

int keygen(const QString& path) {
  if (QFile::exists(path)) return fail(path + " exists; a key is never overwritten");
  const Ed25519PrivateKey key;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return fail("cannot write " + path);
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(base64(key.rawRepresentation()) + '\n');
  if (!file.commit()) return fail("cannot write " + path);
  std::printf("%s\n", base64(key.publicKey()).constData());
  return 0;
}

int publicKey(const QString& path) {
  const auto key = readKey(path);
  if (!key) return fail("no key in " + path);
  std::printf("%s\n", base64(key->publicKey()).constData());
  return 0;
}

int sign(const QString& keyPath, const QString& feedPath, const QString& outputPath) {
  const auto key = readKey(keyPath);
  if (!key) return fail("no key in " + keyPath);
  QFile feed(feedPath);
  if (!feed.open(QIODevice::ReadOnly)) return fail("cannot read " + feedPath);
  const QByteArray bytes = feed.readAll();
  // The signature covers the feed's bytes exactly as they are served after the first line.
  QSaveFile output(outputPath);
  if (!output.open(QIODevice::WriteOnly)) return fail("cannot write " + outputPath);
  output.write(base64(key->signature(view(bytes))) + '\n');
  output.write(bytes);
  if (!output.commit()) return fail("cannot write " + outputPath);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) return usage();
  const QString command = QString::fromLocal8Bit(argv[1]);
  const QString keyPath = QString::fromLocal8Bit(argv[2]);
  if (command == "keygen" && argc == 3) return keygen(keyPath);
  if (command == "public-key" && argc == 3) return publicKey(keyPath);
  if (command == "sign" && argc == 5) {
    return sign(keyPath, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
  }
  return usage();
}
