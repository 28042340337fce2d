// Files handed to the desktop's default program: the program of the file's type gets the path
// exactly (spaces and non-ASCII letters too); a type without a program is an error in words.
// The tests' own data and config folders (TestMain) hold the program and the default choice.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/system/UrlOpener.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

TEST(UrlOpener, TheDefaultProgramGetsTheFileAndAMissingOneIsReported) {
  QTemporaryDir dir;
  const QString opened = dir.filePath("opened");
  const QString program = dir.filePath("viewer.sh");
  write(program, "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  ASSERT_FALSE(data.isEmpty() || config.isEmpty()) << "the tests' own folders are set";
  write(data + "/applications/ruvo-test-viewer.desktop",
        "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + program.toUtf8() +
            " %f\nMimeType=text/plain;\n");
  write(config + "/mimeapps.list", "[Default Applications]\ntext/plain=ruvo-test-viewer.desktop\n");

  const QString notes = dir.filePath("Notes für Zoë.txt");
  write(notes, "plain words\n");
  QFuture<QString> opening = platform::UrlOpener::open(notes);
  ASSERT_TRUE(eventually([&] { return opening.isFinished(); }));
  EXPECT_EQ(opening.result(), QString());
  ASSERT_TRUE(eventually([&] { return QFile::exists(opened); }));
  QFile result(opened);
  ASSERT_TRUE(result.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(result.readAll()), notes);

  // No program takes a file of unknown bytes.
  const QString blob = dir.filePath("blob.ruvo-unknown");
  write(blob, QByteArray("\x00\x01\x02\xff\xfe", 5));
  QFuture<QString> refused = platform::UrlOpener::open(blob);
  ASSERT_TRUE(eventually([&] { return refused.isFinished(); }));
  EXPECT_FALSE(refused.result().isEmpty()) << "no program for unknown bytes";
  EXPECT_FALSE(platform::UrlOpener::openNow(dir.filePath("gone.txt")).isEmpty());
}

}  // namespace
}  // namespace ruvo::test
