// Files in a chat as a user meets them, with a ruvo-headless peer on the world's relays and file
// servers: a file picked in the file panel, a file dropped on the chat and a pasted image reach
// the peer with the same bytes; a picture from the peer shows its status, downloads, shows its
// thumbnail in view, and Save As… in the file panel writes the same bytes or says why not.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include "e2e/HeadlessProcess.hpp"
#include "ui/window/ChatWithPeer.hpp"
#include "ui/window/FilePanelDriver.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

// A picture whose PNG does not squeeze to nothing: noise over a gradient.
QImage picture(int width, int height, quint32 seed) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int noise = random.bounded(64);
      image.setPixel(x, y, qRgb((x * 255 / width + noise) % 256, (y * 255 / height) % 256, noise));
    }
  }
  return image;
}

class FileWindow : public ChatWithPeer {
 protected:
  // Takes a file's name; waits until the peer holds exactly one file of that name from the app,
  // downloaded, saves it and returns the saved bytes' SHA-256.
  std::string peerCopyHash(const std::string& name) {
    std::string id;
    untilPeer(
        [&](const Json& state) {
          int found = 0;
          for (const Json& m : state.at("messages")) {
            if (m.at("direction") != "in" || !m.at("file").is_object()) continue;
            if (m.at("file").at("name") != name) continue;
            ++found;
            if (m.at("file").at("state") == "available" && m.at("file").at("progress").is_null()) {
              id = m.at("id").get<std::string>();
            }
          }
          return found == 1 && !id.empty();
        },
        "the peer holds " + name + " downloaded", 3 * kStep);
    const QString saved = dir.filePath(QStringLiteral("peer-") + QString::fromStdString(name));
    peer->ok({{"cmd", "save"}, {"message", id}, {"path", saved.toStdString()}});
    return fileHash(saved);
  }

  // Takes a message id; returns the file bubble showing that message, or null.
  QQuickItem* bubbleOf(const QString& messageId) {
    for (QQuickItem* bubble : shownItems(QStringLiteral("fileBubble"))) {
      if (bubble->property("messageId").toString().compare(messageId, Qt::CaseInsensitive) == 0) {
        return bubble;
      }
    }
    return nullptr;
  }
  // Takes a bubble and an objectName; returns that visible part of the bubble, or null.
  QQuickItem* partOf(QQuickItem* bubble, const QString& name) {
    const QList<QQuickItem*> parts = shownItems(name, bubble);
    return parts.isEmpty() ? nullptr : parts.first();
  }

  // Takes a file panel that is opening and a step's name; waits until it is open, then presses
  // its button on what it has selected.
  void accept(QObject* panel, const QString& step) {
    app.waitUntil([&] { return panel->property("visible").toBool(); }, "the file panel opens");
    app.shot(step);
    QMetaObject::invokeMethod(panel, "accept");
  }
};

TEST_F(FileWindow, AFilePickedWithThePaperclipReachesThePeerByteEqual) {
  const QString path = dir.filePath(QStringLiteral("report.pdf"));
  const std::string hash = writeRandomFile(path, 300'000, 7);
  auto* picker = app.window().findChild<QObject*>(QStringLiteral("attachFileDialog"));
  ASSERT_NE(picker, nullptr);
  // The user picks the file in the panel: it opens with that file selected.
  picker->setProperty("selectedFile", QUrl::fromLocalFile(path));
  app.click(QStringLiteral("attachButton"));
  accept(picker, QStringLiteral("file-panel"));
  app.waitUntil([&] { return shownTexts(QStringLiteral("fileName")).contains("report.pdf"); },
                "the own file's bubble");
  app.shot(QStringLiteral("picked"));
  EXPECT_EQ(peerCopyHash("report.pdf"), hash);
  app.waitUntil(
      [&] {
        return shownTexts(QStringLiteral("fileStatus")).join('\n').contains("Sent encrypted");
      },
      "the bubble says sent");
  app.waitUntil(
      [&] {
        QObject* symbol = app.find(QStringLiteral("messageStatusSymbol"));
        return symbol && symbol->property("statusName").toString() == QStringLiteral("delivered");
      },
      "the own file delivered");
  app.shot(QStringLiteral("delivered"));
}

TEST_F(FileWindow, AFileDroppedOnTheChatReachesThePeerByteEqual) {
  const QString path = dir.filePath(QStringLiteral("notes.txt"));
  const std::string hash = writeRandomFile(path, 120'000, 11);
  auto* area = qobject_cast<QQuickItem*>(app.waitForObject(QStringLiteral("chatDropArea")));
  ASSERT_NE(area, nullptr);
  // A file manager's drag, delivered through the window as the platform delivers one.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  const QPoint at = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&app.window(), &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&app.window(), &move);
  app.waitForObject(QStringLiteral("dropHighlight"));
  app.shot(QStringLiteral("dragged-over"));
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&app.window(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  app.waitUntil([&] { return !app.find(QStringLiteral("dropHighlight")); }, "the highlight goes");
  app.waitUntil([&] { return shownTexts(QStringLiteral("fileName")).contains("notes.txt"); },
                "the own file's bubble");
  app.shot(QStringLiteral("dropped"));
  EXPECT_EQ(peerCopyHash("notes.txt"), hash);
}

TEST_F(FileWindow, APastedImageReachesThePeerAsThePngItWasSentAs) {
  const QString png = dir.filePath(QStringLiteral("copied.png"));
  ASSERT_TRUE(picture(48, 32, 3).save(png));
  // xclip keeps serving the clipboard from the background once it has read the file.
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-i", png});
  ASSERT_TRUE(xclip.waitForFinished(20000));
  app.waitUntil(
      [] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasFormat(QStringLiteral("image/png"));
      },
      "the image on the clipboard");
  app.type(QStringLiteral("composerField"), QString());
  app.key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(app.text(QStringLiteral("composerField")), QString()) << "nothing pasted as text";
  untilPeer(
      [](const Json& s) {
        for (const Json& m : s.at("messages")) {
          if (m.at("direction") == "in" && m.at("file").is_object() &&
              m.at("file").at("name") == "Pasted image.png" &&
              m.at("file").at("type") == "public.png") {
            return true;
          }
        }
        return false;
      },
      "the peer holds the pasted image");
  // The clipboard's picture goes out as a PNG of its pixels.
  QFile sent(dir.filePath(QStringLiteral("as-sent.png")));
  ASSERT_TRUE(sent.open(QIODevice::WriteOnly));
  ASSERT_TRUE(QImageWriter(&sent, "png").write(QImage(png)));
  sent.close();
  const std::string hash = peerCopyHash("Pasted image.png");
  EXPECT_EQ(hash, fileHash(sent.fileName()));
  EXPECT_TRUE(QImage(dir.filePath(QStringLiteral("peer-Pasted image.png"))) == QImage(png));
  app.shot(QStringLiteral("pasted"));
}

TEST_F(FileWindow, APictureFromThePeerDownloadsShowsItsThumbnailAndSavesTheSameBytes) {
  // Long texts first: the list is taller than the view when the picture comes in.
  for (int i = 0; i < 4; ++i) {
    std::string text = "Long text " + std::to_string(i) + ":";
    for (int word = 0; word < 90; ++word) text += " harbour";
    peer->ok({{"cmd", "send"}, {"contact", peerContact}, {"text", text}});
  }
  app.waitUntil([&] { return contact()->messages().size() == 4; }, "the long texts", kStep);

  const QString png = dir.filePath(QStringLiteral("harbour.png"));
  ASSERT_TRUE(picture(900, 600, 5).save(png));
  const std::string hash = fileHash(png);
  const std::string id =
      peer->ok({{"cmd", "send-file"}, {"contact", peerContact}, {"path", png.toStdString()}})
          .at("message");
  const QString messageId = QString::fromStdString(id);

  // Every status line the bubble shows on its way to the thumbnail, with a shot of each.
  QStringList seen;
  QQuickItem* bubble = nullptr;
  app.waitUntil(
      [&] {
        bubble = bubbleOf(messageId);
        if (!bubble) return false;
        const QQuickItem* status = partOf(bubble, QStringLiteral("fileStatus"));
        const QString line = status ? status->property("text").toString() : QString();
        if (!line.isEmpty() && (seen.isEmpty() || seen.last() != line)) {
          seen << line;
          app.shot(QStringLiteral("status"));
        }
        return partOf(bubble, QStringLiteral("fileThumbnail")) != nullptr;
      },
      "the thumbnail", 3 * kStep);
  // The picture grew when its thumbnail came: the list still shows all of it, at the bottom.
  auto* list = qobject_cast<QQuickItem*>(app.find(QStringLiteral("chatMessages")));
  ASSERT_NE(list, nullptr);
  app.waitUntil(
      [&] {
        const qreal bottom = bubble->mapToItem(list, QPointF(0, bubble->height())).y();
        return bubble->mapToItem(list, QPointF(0, 0)).y() >= 0 && bottom <= list->height();
      },
      "the picture in view at the bottom");
  app.shot(QStringLiteral("thumbnail"));
  // Downloaded: the size alone, and Open.
  const QString size = seen.last();
  EXPECT_FALSE(size.contains(QStringLiteral("·"))) << size.toStdString();
  for (const QString& line : seen) EXPECT_TRUE(line.contains(size)) << line.toStdString();
  QQuickItem* action = partOf(bubble, QStringLiteral("fileAction"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->property("text").toString(), QStringLiteral("Open"));
  QQuickItem* thumbnail = partOf(bubble, QStringLiteral("fileThumbnail"));
  EXPECT_GT(thumbnail->width(), 100);
  EXPECT_GT(thumbnail->height(), 50);

  // Save As… from the bubble's menu, in the panel as a user works it: it opens in the home
  // folder with the picture's name, the name stays when the user goes into a folder, and the
  // mouse presses Save.
  FilePanelDriver panel(app, app.window().findChild<QObject*>(QStringLiteral("filePanel")));
  const QString saves = QDir::home().filePath(QStringLiteral("saves"));
  ASSERT_TRUE(QDir::home().mkpath(QStringLiteral("saves")));
  auto saveAs = [&] {
    // Where the bubble is once the list has stopped moving (a panel that just closed, a late
    // layout on a busy machine): a point taken earlier may lie outside the window by then.
    app.settle(app.window());
    const QPointF point(bubble->width() / 2, bubble->height() - 12);
    app.waitUntil(
        [&] {
          const qreal y = bubble->mapToItem(list, point).y();
          return y >= 0 && y <= list->height();
        },
        "the picture's bubble in view");
    const QPointF centre = bubble->mapToScene(point);
    QTest::mouseClick(&app.window(), Qt::RightButton, Qt::NoModifier, centre.toPoint());
    app.click(QStringLiteral("fileSaveAsItem"));
    panel.waitOpen();
  };
  saveAs();
  EXPECT_EQ(panel.folder(), QDir::homePath());
  EXPECT_EQ(panel.nameField()->property("text").toString(), QStringLiteral("harbour.png"));
  app.shot(QStringLiteral("save-panel"));
  panel.open(QStringLiteral("saves"));
  app.waitUntil([&] { return panel.folder() == saves; }, "the panel in the saves folder");
  EXPECT_EQ(panel.nameField()->property("text").toString(), QStringLiteral("harbour.png"));
  app.shot(QStringLiteral("save-panel-in-folder"));
  panel.click(panel.button(QStringLiteral("Save")));
  panel.waitClosed();
  app.waitUntil([&] { return fileHash(saves + "/harbour.png") == hash; },
                "the saved copy has the same bytes");
  EXPECT_EQ(partOf(bubble, QStringLiteral("fileProblem")), nullptr);
  app.shot(QStringLiteral("saved"));

  // Again: it opens where the last copy went; a typed name and Return save.
  saveAs();
  EXPECT_EQ(panel.folder(), saves);
  panel.typeName(QStringLiteral("harbour #2.png"));
  app.shot(QStringLiteral("name-typed"));
  QTest::keyClick(&app.window(), Qt::Key_Return);
  panel.waitClosed();
  app.waitUntil([&] { return fileHash(saves + "/harbour #2.png") == hash; },
                "the copy saved under the typed name");

  // A place that cannot take it: the bubble says so, with the reason.
  saveAs();
  panel.typeName(QStringLiteral("gone/harbour.png"));
  panel.click(panel.button(QStringLiteral("Save")));
  panel.waitClosed();
  app.waitUntil(
      [&] {
        QQuickItem* reason = partOf(bubble, QStringLiteral("fileProblemReason"));
        return reason &&
               reason->property("text").toString() == QStringLiteral("No such file or directory.");
      },
      "the reason the save failed");
  EXPECT_EQ(partOf(bubble, QStringLiteral("fileProblem"))->property("text").toString(),
            QStringLiteral("Couldn't save the file."));
  app.shot(QStringLiteral("save-failed"));
}

}  // namespace
}  // namespace ruvo::test
