#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "ui/common/Router.hpp"
#include "ui/conversation/ComposerModel.hpp"
#include "ui/unit/AppTestSupport.hpp"
#include "ui/unit/ChatTestSupport.hpp"

namespace ruvo::test {
namespace {

class ComposerModelTest : public ChatFixture {
 protected:
  std::unique_ptr<ComposerModel> composerFor(const std::shared_ptr<Contact>& contact) {
    auto composer = std::make_unique<ComposerModel>(messenger.get());
    composer->setOnScreen(true);
    composer->setContactId(idText(contact->id()));
    return composer;
  }
  // Takes a name and a size; makes a file of that many bytes in the scratch folder.
  QUrl file(const QString& name, qint64 size = 3) {
    QFile out(dir.filePath(name));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    EXPECT_TRUE(out.resize(size));
    return QUrl::fromLocalFile(out.fileName());
  }
  // The names (file messages) or bodies (texts) of the contact's messages, oldest first.
  static QStringList sent(const Contact& contact) {
    QStringList out;
    for (const auto& message : contact.sortedMessages()) {
      const auto attached = message->file();
      out << QString::fromStdString(attached ? attached->name : message->body());
    }
    return out;
  }

  // Runs the event loop until the picked files were read and attached (they are read on a
  // worker).
  static void waitForIntake(const ComposerModel& composer) {
    QElapsedTimer waited;
    waited.start();
    while (composer.isReadingFiles() && waited.elapsed() < 30'000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_FALSE(composer.isReadingFiles());
  }

  QTemporaryDir dir;
};

TEST_F(ComposerModelTest, ThePlaceholderAndWhatIsEnabledFollowTheContactsState) {
  struct Case {
    std::string state;
    bool sendable;
    QString placeholder;
  };
  for (const Case& c : std::vector<Case>{
           {"connecting", false, "Waiting for Ana to come online…"},
           {"blocked", true, "You blocked this contact"},
           {"ended", true, "This chat has ended"},
           {"connected", true, "Message"},
           // Connected, but without addresses or relays: nothing can be sent.
           {"connected", false, "Message"},
       }) {
    SCOPED_TRACE(c.state);
    auto contact =
        c.sendable ? insertSendableContact(context(), "Ana") : addContact("Ana", c.state, 1000);
    contact->setStateRaw(c.state);
    context().save();
    const auto composer = composerFor(contact);
    const bool canSend = c.sendable && c.state == "connected";
    EXPECT_EQ(composer->placeholder(), c.placeholder);
    EXPECT_EQ(composer->canSend(), canSend);
    composer->setDraft(QStringLiteral("hi"));
    EXPECT_EQ(composer->sendEnabled(), canSend);
    composer->setDropTargeted(true);
    EXPECT_EQ(composer->dropHighlight(), canSend);
    EXPECT_EQ(composer->drop({file(QStringLiteral("a.txt"))}), canSend);
    waitForIntake(*composer);
    context().remove(contact);
    context().save();
  }
}

TEST_F(ComposerModelTest, SendingTrimsClearsAndPutsTheTypedTextBackWhenItFails) {
  const auto contact = insertSendableContact(context(), "Ana");
  const auto composer = composerFor(contact);
  QSignalSpy failures(composer.get(), &ComposerModel::failed);

  composer->setDraft(QStringLiteral("  hello \n"));
  EXPECT_TRUE(composer->sendEnabled());
  composer->send();
  EXPECT_EQ(composer->draft(), QString());
  EXPECT_EQ(sent(*contact), QStringList{"hello"});

  // Only blanks: the button is off; Return clears the field and nothing goes out.
  composer->setDraft(QStringLiteral(" \n\t "));
  EXPECT_FALSE(composer->sendEnabled());
  composer->send();
  EXPECT_EQ(composer->draft(), QString());
  EXPECT_EQ(sent(*contact).size(), 1);

  locked = true;
  composer->setDraft(QStringLiteral("  kept as typed  "));
  composer->send();
  EXPECT_EQ(composer->draft(), "  kept as typed  ");
  ASSERT_EQ(failures.count(), 1);
  EXPECT_FALSE(failures.at(0).at(0).toString().isEmpty());
}

TEST_F(ComposerModelTest, EachFileIsSentOnItsOwnAndTheLastFailureIsTold) {
  const auto contact = insertSendableContact(context(), "Ana");
  const auto composer = composerFor(contact);
  QSignalSpy failures(composer.get(), &ComposerModel::failed);
  const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.txt")));
  composer->sendFiles(
      {file(QStringLiteral("one.txt")), missing, file(QStringLiteral("three.txt"))});
  EXPECT_TRUE(composer->isReadingFiles());
  EXPECT_TRUE(sent(*contact).isEmpty()) << "read on a worker, not in the caller's turn";
  waitForIntake(*composer);
  EXPECT_EQ(sent(*contact), (QStringList{"one.txt", "three.txt"}));
  ASSERT_EQ(failures.count(), 1);
  EXPECT_EQ(failures.at(0).at(0).toString(), "gone.txt: That file couldn't be read.");

  // The limit itself is accepted, one byte more is not.
  composer->sendFiles({file(QStringLiteral("limit.bin"), Messenger::largestFile),
                       file(QStringLiteral("over.bin"), Messenger::largestFile + 1)});
  waitForIntake(*composer);
  EXPECT_EQ(sent(*contact).last(), "limit.bin");
  ASSERT_EQ(failures.count(), 2);
  EXPECT_EQ(failures.at(1).at(0).toString(), "over.bin: Files can be up to 25 MB.");

  // A file goes to the chat it was picked in, though another chat is shown when it has been read.
  const auto other = insertSendableContact(context(), "Bo");
  composer->sendFiles({file(QStringLiteral("for-ana.txt"))});
  composer->setContactId(idText(other->id()));
  waitForIntake(*composer);
  EXPECT_EQ(sent(*contact).last(), "for-ana.txt");
  EXPECT_TRUE(sent(*other).isEmpty());
}

// Another chat selected, a lock or the panel swapped: the chat's screen goes while its files are
// read, and they are sent all the same; what failed is told by the chat's next screen.
TEST_F(ComposerModelTest, FilesOutliveTheirScreenAndAFailureWaitsForTheChatsNextScreen) {
  const auto contact = insertSendableContact(context(), "Ana");
  const auto other = insertSendableContact(context(), "Bo");
  auto composer = composerFor(contact);
  composer->sendFiles({file(QStringLiteral("kept.txt")),
                       QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.txt")))});
  composer.reset();
  ASSERT_TRUE(eventually([] { return !ComposerModel::isReadingFiles(); }));
  EXPECT_EQ(sent(*contact), QStringList{"kept.txt"});

  const auto elsewhere = composerFor(other);
  QSignalSpy elsewhereFailures(elsewhere.get(), &ComposerModel::failed);
  const auto again = composerFor(contact);
  QSignalSpy failures(again.get(), &ComposerModel::failed);
  ASSERT_TRUE(failures.wait(5000));
  EXPECT_EQ(failures.at(0).at(0).toString(), "gone.txt: That file couldn't be read.");
  // Told once, and only in its own chat.
  const auto later = composerFor(contact);
  QSignalSpy laterFailures(later.get(), &ComposerModel::failed);
  QCoreApplication::processEvents();
  EXPECT_EQ(laterFailures.count(), 0);
  EXPECT_EQ(failures.count(), 1);
  EXPECT_EQ(elsewhereFailures.count(), 0);
}

// The lock or another chat hides a screen a moment before it is deleted; a reading that ends in
// that moment leaves its failure for the chat's next screen.
TEST_F(ComposerModelTest, AFailureIsToldOnlyByAScreenOnScreen) {
  const auto contact = insertSendableContact(context(), "Ana");
  auto leaving = composerFor(contact);
  QSignalSpy leavingFailures(leaving.get(), &ComposerModel::failed);
  leaving->sendFiles({QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.txt")))});
  leaving->setOnScreen(false);
  ASSERT_TRUE(eventually([] { return !ComposerModel::isReadingFiles(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(leavingFailures.count(), 0);

  // A screen made but not yet shown waits too; it tells the failure once shown.
  auto next = std::make_unique<ComposerModel>(messenger.get());
  QSignalSpy nextFailures(next.get(), &ComposerModel::failed);
  next->setContactId(idText(contact->id()));
  QCoreApplication::processEvents();
  EXPECT_EQ(nextFailures.count(), 0);
  next->setOnScreen(true);
  ASSERT_TRUE(nextFailures.wait(5000));
  EXPECT_EQ(nextFailures.at(0).at(0).toString(), "gone.txt: That file couldn't be read.");
  leaving.reset();
  EXPECT_EQ(leavingFailures.count(), 0);
}

TEST_F(ComposerModelTest, APasteIsTakenOverOnlyForFilesAndImages) {
  const auto contact = insertSendableContact(context(), "Ana");
  const auto composer = composerFor(contact);
  const auto encoded = [](const char* format) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
  };
  struct Case {
    const char* what;
    std::function<void(QMimeData&)> fill;
    bool taken;
    QString sentName;
  };
  const QUrl copied = file(QStringLiteral("copied.txt"));
  const std::vector<Case> cases{
      {"uri-list", [&](QMimeData& d) { d.setUrls({copied}); }, true, "copied.txt"},
      {"file manager copy",
       [&](QMimeData& d) {
         d.setData("x-special/gnome-copied-files", "copy\n" + copied.toEncoded() + "\n");
       },
       true, "copied.txt"},
      {"PNG", [&](QMimeData& d) { d.setData("image/png", encoded("PNG")); }, true,
       "Pasted image.png"},
      {"TIFF", [&](QMimeData& d) { d.setData("image/tiff", encoded("TIFF")); }, true,
       "Pasted image.png"},
      {"plain text", [](QMimeData& d) { d.setText("just words"); }, false, {}},
      {"a web link",
       [](QMimeData& d) { d.setUrls({QUrl("https://example.org/a.png")}); },
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qsizetype before = sent(*contact).size();
    QMimeData data;
    c.fill(data);
    EXPECT_EQ(composer->pasteData(data), c.taken);
    waitForIntake(*composer);
    const QStringList after = sent(*contact);
    if (c.taken) {
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.last(), c.sentName);
    } else {
      EXPECT_EQ(after.size(), before);
    }
  }
  const auto pasted = contact->sortedMessages().back()->file();
  ASSERT_TRUE(pasted);
  // On the wire as its uniform type identifier.
  EXPECT_EQ(pasted->type, "public.png");
}

TEST_F(ComposerModelTest, ADropOfLinksOnlyIsRefused) {
  const auto contact = insertSendableContact(context(), "Ana");
  const auto composer = composerFor(contact);
  composer->setDropTargeted(true);
  EXPECT_FALSE(composer->drop({QUrl("https://example.org/page")}));
  EXPECT_FALSE(composer->dropTargeted());
  EXPECT_TRUE(sent(*contact).isEmpty());
  EXPECT_TRUE(composer->drop({QUrl("https://example.org/page"), file(QStringLiteral("a.txt"))}));
  waitForIntake(*composer);
  EXPECT_EQ(sent(*contact), QStringList{"a.txt"});
}

}  // namespace
}  // namespace ruvo::test
