// The file bubble: status line, action and menu by state and transfer, the image sniff, which
// files get a thumbnail, and opening and saving a decrypted copy.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "files/FileTransfer.hpp"
#include "messenger/FileAttaching.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/ModelStates.hpp"
#include "model/SealedValues.hpp"
#include "store/AtomicFile.hpp"
#include "ui/ScriptedDialogs.hpp"
#include "ui/common/Router.hpp"
#include "ui/conversation/FileBubbleModel.hpp"
#include "ui/conversation/FileThumbnails.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;
using Action = FileBubbleModel::Action;
using FileState = ChatMessage::FileState;

// The desktop's opener, recorded instead of starting programs.
struct RecordingOpener {
  // Records the path even when an error is set, so a test can count failed starts in the same list
  // as successful ones.
  std::string open(const std::string& localPath) {
    opened.push_back(localPath);
    return error;
  }
  std::vector<std::string> opened;
  std::string error;
};

// Takes a format; returns an 800 x 600 picture encoded in it.
Bytes encodedImage(const char* format) {
  // The sides are 4 to 3, which the thumbnail size checked further down depends on.
  QImage image(800, 600, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // Empty bytes mean that this Qt has no working writer for the format; the thumbnail test asserts
  // against that before it uses the pictures.
  if (!writer.write(image)) return {};
  return Bytes(bytes.begin(), bytes.end());
}

// Copies the whole view, zero bytes included, so a caller with zeros in its data must pass a view
// that knows its length rather than a plain C string.
Bytes text(std::string_view content) { return Bytes(content.begin(), content.end()); }

// Stores file messages as the messenger would hold them and puts a bubble over each. The panels
// and alerts are answered from a script and the desktop's opener is only recorded, so a test sees
// what the bubble asked for without a window or another program.
class FileBubble : public MessengerFixture {
 protected:
  void SetUp() override {
    // Has to come first, as the lines below already use the store's context and the messenger.
    MessengerFixture::SetUp();
    contact = context().insert(Contact::create("Ana", Contact::State::connected, {}));
    // Transfers started by the bubble wait for a route and reach no server.
    messenger->relays->setProxy(ProxySetting::offline());
  }

  // Takes the plain bytes (sealed into the files folder unless `size` overrides the record's
  // size), the type, direction and state; stores the file message of the contact.
  std::shared_ptr<ChatMessage> fileMessage(const Bytes& plain, const std::string& type,
                                           bool outgoing, std::optional<FileState> state,
                                           std::optional<std::int64_t> size = std::nullopt) {
    // Made before the message because the same id goes into the sealing and then names the
    // message.
    const QUuid id = QUuid::createUuid();
    const auto fileKey = platform::SymmetricKey::random(32);
    FileAttachment file;
    file.name = "photo <b>1</b>.bin";
    file.type = type;
    file.size = size.value_or(static_cast<std::int64_t>(plain.size()));
    file.key = Bytes(fileKey.bytes().begin(), fileKey.bytes().end());
    // With a size given, nothing is sealed and the record has no hash or parts. That lets a row
    // claim 10'000'000 bytes, or one byte over a limit, without making such a file.
    if (!size) {
      const SealedAttachment sealed = sealAttachedFile(plain, fileKey, id);
      file.sha256 = sealed.sha256;
      file.parts = sealed.parts;
    }
    auto message =
        ChatMessage::create(id, file.name, outgoing, now(),
                            outgoing ? ChatMessage::Status::sent : ChatMessage::Status::received);
    message->setSealedFile(sealFileAttachment(file));
    // Without a state the raw field is left untouched, which is how the status test gets a message
    // that has none.
    if (state) message->setFileStateRaw(rawValue(*state));
    message->setContact(contact);
    context().insert(message);
    context().save();
    return message;
  }

  // The bubble is tied to its message by the two ids, not by the pointer. The opener callback
  // captures the fixture, so the bubble must not outlive it; it also means that an error set on
  // the opener later still takes effect.
  std::unique_ptr<FileBubbleModel> bubbleFor(const std::shared_ptr<ChatMessage>& message) {
    auto bubble = std::make_unique<FileBubbleModel>(
        messenger.get(), dialogs, [this](const std::string& path) { return opener.open(path); });
    bubble->setContactId(idText(contact->id()));
    bubble->setMessageId(idText(message->id()));
    return bubble;
  }

  // Runs the event loop until neither a thumbnail nor an open or save is in progress, for at most
  // 20 seconds. It returns false on a timeout, so callers assert it. It can also be true before
  // queued work has begun, which is why some tests wait for a visible result first.
  static bool settled(const FileBubbleModel& bubble) {
    return QTest::qWaitFor([&] { return !bubble.thumbnailPending() && !bubble.busy(); }, 20000);
  }

  std::shared_ptr<Contact> contact;
  ScriptedDialogs dialogs;
  RecordingOpener opener;
};

TEST_F(FileBubble, StatusLineActionAndMenuFollowStateAndTransfer) {
  struct Row {
    std::optional<FileState> state;
    bool outgoing;
    std::optional<double> fraction;
    QString status;
    Action action;
    bool canOpen;
  };
  // Sizes are decimal: a quarter of 10'000'000 bytes reads "2.5 MB of 10 MB". The action and
  // canOpen are separate answers: a failed upload offers Retry and can still be opened, while a
  // failed download offers Retry and cannot.
  const std::vector<Row> rows = {
      {FileState::downloading, false, 0.5, "5 MB of 10 MB · Downloading…", Action::None, false},
      {FileState::uploading, true, 0.25, "2.5 MB of 10 MB · Uploading…", Action::None, true},
      {FileState::uploading, true, {}, "10 MB · Encrypting and uploading…", Action::None, true},
      {FileState::sent, true, {}, "10 MB · Sent encrypted", Action::Open, true},
      {FileState::waiting, false, {}, "10 MB · Not downloaded yet", Action::Download, false},
      {FileState::downloading, false, {}, "10 MB · Downloading…", Action::None, false},
      {FileState::failed,
       true,
       {},
       "10 MB · Upload stopped; Retry continues where it left off",
       Action::Retry,
       true},
      {FileState::failed,
       false,
       {},
       "10 MB · Download stopped; Retry continues where it left off",
       Action::Retry,
       false},
      {FileState::available, false, {}, "10 MB", Action::Open, true},
      {std::nullopt, false, {}, "10 MB", Action::Open, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status.toStdString());
    const auto message = fileMessage({}, "public.data", row.outgoing, row.state, 10'000'000);
    auto bubble = bubbleFor(message);
    // Progress is looked up by message id, so a row without a fraction gets an empty map and must
    // fall back to the text for its state alone.
    messenger->setTransfers(row.fraction ? std::map<QUuid, double>{{message->id(), *row.fraction}}
                                         : std::map<QUuid, double>{});
    QTest::qWait(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bubble->statusLine() == row.status; }, 5000))
        << bubble->statusLine().toStdString();
    EXPECT_EQ(bubble->showsProgress(), row.fraction.has_value());
    // Without a transfer the progress is 0, not the value of the row before.
    EXPECT_EQ(bubble->progress(), row.fraction.value_or(0));
    EXPECT_EQ(bubble->action(), row.action);
    EXPECT_EQ(bubble->canOpen(), row.canOpen);
    EXPECT_EQ(bubble->name(), "photo <b>1</b>.bin");
    // Ends the transfer so that the next row's bubble is not created while an old one is still
    // listed.
    messenger->setTransfers({});
  }
}

TEST_F(FileBubble, TheActionStartsTheTransferThatFitsAndAGoneMessageShowsNothing) {
  struct Row {
    FileState state;
    bool outgoing;
    FileState after;
  };
  // Download and Retry of a download fetch the file; Retry of an upload sends it again.
  const std::vector<Row> rows = {
      {FileState::waiting, false, FileState::downloading},
      {FileState::failed, false, FileState::downloading},
      {FileState::failed, true, FileState::uploading},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(rawValue(row.state) + (row.outgoing ? " outgoing" : " incoming"));
    // Sealed for real, unlike in the status test, so the retried upload has a file to work from.
    const auto message = fileMessage(Bytes(100, 1), "public.data", row.outgoing, row.state);
    auto bubble = bubbleFor(message);
    // The state and the list of transfers are checked straight after the call, with no wait, so
    // performAction must set both before it returns. The offline proxy keeps the transfer from
    // finishing in the meantime.
    bubble->performAction();
    EXPECT_EQ(message->fileState(), row.after);
    EXPECT_TRUE(messenger->transfers().contains(message->id()));
  }

  const auto message = fileMessage(Bytes(100, 1), "public.data", true, FileState::sent);
  auto bubble = bubbleFor(message);
  EXPECT_TRUE(bubble->exists());
  // Another chat's message is not this bubble's.
  bubble->setContactId(idText(QUuid::createUuid()));
  // Changing the contact takes effect at once, whereas the removal further down is waited for.
  EXPECT_FALSE(bubble->exists());
  bubble->setContactId(idText(contact->id()));
  // The test still holds the message object, so exists() has to follow the store and not the
  // lifetime of the object.
  context().remove(message);
  context().save();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !bubble->exists(); }, 5000));
  EXPECT_EQ(bubble->action(), Action::None);
  EXPECT_FALSE(bubble->canOpen());
}

TEST(FileThumbnailsTest, TheSniffKnowsTheImageHeaders) {
  using namespace std::string_view_literals;
  const auto bytes = [](std::string_view header) { return text(header); };
  // The sv suffix keeps the zero bytes inside the headers. The literals are split after \x18
  // because a hex escape takes every hex digit that follows, and the "f" of "ftyp" is one. Most
  // formats have a row just too short or with a wrong mark: seven of the eight PNG bytes, "WEB"
  // for "WEBP", or a brand cut to "hei", must not pass.
  const std::vector<std::pair<Bytes, bool>> rows = {
      {bytes("\xFF\xD8\xFF\xE0"sv), true},
      {bytes("\xFF\xD8"sv), false},
      {bytes("\x89PNG\r\n\x1A\n"sv), true},
      {bytes("\x89PNG\r\n\x1A"sv), false},
      {bytes("GIF87a"sv), true},
      {bytes("GIF89a..."sv), true},
      {bytes("GIF88a"sv), false},
      {bytes("RIFF\x10\0\0\0WEBPVP8 "sv), true},
      {bytes("RIFF\x10\0\0\0WAVEfmt "sv), false},
      {bytes("RIFF\x10\0\0\0WEB"sv), false},
      {bytes("\0\0\0\x18"
             "ftypheic"sv),
       true},
      {bytes("\0\0\0\x18"
             "ftypmif1"sv),
       true},
      {bytes("\0\0\0\x18"
             "ftyphevc"sv),
       true},
      {bytes("\0\0\0\x18"
             "ftypisom"sv),
       false},
      {bytes("\0\0\0\x18"
             "ftyphei"sv),
       false},
      {bytes("hello, world"sv), false},
      {bytes(""sv), false},
  };
  for (const auto& [header, image] : rows) {
    SCOPED_TRACE(std::string(header.begin(), header.end()));
    EXPECT_EQ(FileThumbnails::looksLikeImage(header), image);
  }
}

TEST_F(FileBubble, OnlyImagesThatCanBeOpenedAndCheckedGetAThumbnail) {
  const Bytes jpeg = encodedImage("jpeg");
  const Bytes png = encodedImage("png");
  const Bytes webp = encodedImage("webp");
  ASSERT_FALSE(jpeg.empty());
  ASSERT_FALSE(png.empty());
  ASSERT_FALSE(webp.empty()) << "the WebP image plugin is missing";
  Bytes atLimit = jpeg;
  // Zeros after the end of the picture do not disturb decoding, so this is a readable JPEG of
  // exactly the largest size. Together with the row one byte larger it fixes the limit as
  // inclusive.
  atLimit.resize(static_cast<std::size_t>(FileThumbnails::largestSource), 0);
  // A JPEG whose frame header claims 60000 x 60000 pixels.
  Bytes huge = jpeg;
  // Looks for the baseline frame marker FF C0. After it come two bytes of length and one of
  // precision, so the height is at i + 5 and the width at i + 7, high byte first. The loop bound
  // keeps i + 8 inside the data.
  for (std::size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      // 0xEA60 is 60000. Both sides together claim 3.6 billion pixels, over 14 GB at four bytes
      // each, from a file of ordinary size, so a limit on the file size alone would let it
      // through.
      huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
      break;
    }
  }
  struct Row {
    const char* what;
    Bytes bytes;
    std::string type;
    bool outgoing;
    FileState state;
    std::optional<std::int64_t> size;
    bool thumbnail;
  };
  // A thumbnail needs an image type, matching content, a state in which the file is present, and
  // both size limits kept. Each false row breaks one of these: the JPEG typed as data has good
  // bytes, and the one still waiting has its sealed file on disk already.
  const std::vector<Row> rows = {
      {"JPEG received", jpeg, "public.jpeg", false, FileState::available, {}, true},
      {"PNG by MIME name, still uploading", png, "image/png", true, FileState::uploading, {}, true},
      {"WebP", webp, "org.webmproject.webp", false, FileState::available, {}, true},
      {"JPEG at the size limit", atLimit, "public.jpeg", true, FileState::sent, {}, true},
      {"JPEG typed as data", jpeg, "public.data", false, FileState::available, {}, false},
      {"text typed as PNG",
       text("not a picture at all"),
       "public.png",
       true,
       FileState::sent,
       {},
       false},
      {"JPEG not downloaded yet", jpeg, "public.jpeg", false, FileState::waiting, {}, false},
      {"one byte over the limit",
       {},
       "public.jpeg",
       true,
       FileState::sent,
       FileThumbnails::largestSource + 1,
       false},
      {"frame too large to decode", huge, "public.jpeg", true, FileState::sent, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The message pointer is not kept here; the bubble finds the message in the store by its id.
    auto bubble = bubbleFor(fileMessage(row.bytes, row.type, row.outgoing, row.state, row.size));
    // Waiting matters most for the false rows: without it, hasThumbnail() would be false simply
    // because the work had not finished.
    ASSERT_TRUE(settled(*bubble));
    EXPECT_EQ(bubble->hasThumbnail(), row.thumbnail);
    if (row.thumbnail) {
      // The source is scaled to fit a width of 560 with its shape kept: 560 / 800 is 0.7, and 600
      // times 0.7 is 420.
      EXPECT_EQ(bubble->thumbnail().size(), QSize(560, 420));
    }
  }
}

TEST_F(FileBubble, AnIncomingImageGetsItsThumbnailWhenItsDownloadCompletes) {
  // The sealed file is there from the start, so the state alone holds the thumbnail back.
  const auto message = fileMessage(encodedImage("png"), "public.png", false, FileState::waiting);
  auto bubble = bubbleFor(message);
  ASSERT_TRUE(settled(*bubble));
  EXPECT_FALSE(bubble->hasThumbnail());
  // Takes the place of a finished download: only the state changes and is saved, and the bubble
  // that already exists must notice it.
  message->setFileStateRaw(rawValue(FileState::available));
  context().save();
  EXPECT_TRUE(QTest::qWaitFor([&] { return bubble->hasThumbnail(); }, 20000));
}

TEST_F(FileBubble, SaveAsWritesTheSameBytesOrSaysItCouldNot) {
  const Bytes plain = text("the minutes of the meeting");
  const auto message = fileMessage(plain, "public.plain-text", false, FileState::available);
  auto bubble = bubbleFor(message);
  QTemporaryDir dir;
  const QString target = dir.filePath("saved.txt");

  // Cancelled: nothing happens.
  dialogs.fileAnswers = {std::nullopt, target};
  bubble->saveAs();
  // The panel's answer comes from the event loop, never inside the call, so it needs a turn of the
  // loop to arrive.
  QTest::qWait(0);
  ASSERT_EQ(dialogs.panels.size(), 1u);
  EXPECT_EQ(dialogs.panels[0].suggestedName, "photo <b>1</b>.bin");
  EXPECT_EQ(dialogs.panels[0].mode, DialogService::FilePanel::Mode::save);
  ASSERT_TRUE(settled(*bubble));
  EXPECT_FALSE(fs::exists(target.toStdString()));

  bubble->saveAs();
  // Waits for the file first, because settled() could already be true before the panel's answer
  // has started the save. The second wait then lets the save finish before the bytes are compared.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(target.toStdString()); }, 20000));
  ASSERT_TRUE(settled(*bubble));
  EXPECT_EQ(readFileIfPresent(target.toStdString()), plain);
  EXPECT_EQ(bubble->problem(), "");

  // Removes the sealed file behind the message while the message itself still says it is
  // available.
  fs::remove(FileTransfer::blobURL(message->id()));
  // Goes past the panel with the path given directly, so no scripted answer is needed.
  bubble->saveTo(dir.filePath("again.txt"));
  ASSERT_TRUE(settled(*bubble));
  EXPECT_EQ(bubble->problem(), "Couldn't save the file.");
  EXPECT_EQ(bubble->problemReason(), "The received file is no longer on this computer.");
  EXPECT_FALSE(fs::exists(dir.filePath("again.txt").toStdString()));
}

// The place chosen in the panel cannot take the copy: the bubble says so with the system's
// reason, writes nothing, and a later save that works clears it.
TEST_F(FileBubble, ASaveThatCannotBeWrittenSaysWhy) {
  const Bytes plain = text("the minutes of the meeting");
  auto bubble = bubbleFor(fileMessage(plain, "public.plain-text", false, FileState::available));
  ASSERT_TRUE(settled(*bubble));
  QTemporaryDir dir;
  // A plain file where the path needs a folder makes the system answer "Not a directory". The
  // stream is a temporary, so the file is written and closed by the end of this line.
  std::ofstream(dir.filePath("a file").toStdString()) << "not a folder";
  const fs::path lockedFolder = dir.filePath("locked").toStdString();
  fs::create_directory(lockedFolder);
  // Read and execute without write: the folder can be entered, but no file can be created in it.
  fs::permissions(lockedFolder, fs::perms::owner_read | fs::perms::owner_exec);
  struct Row {
    QString path;
    QString reason;
  };
  std::vector<Row> rows = {
      {dir.filePath("gone/saved.txt"), "No such file or directory."},
      {dir.filePath("a file/saved.txt"), "Not a directory."},
  };
  // The superuser writes into any folder.
  if (::geteuid() != 0) rows.push_back({dir.filePath("locked/saved.txt"), "Permission denied."});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.toStdString());
    dialogs.fileAnswers = {row.path};
    bubble->saveAs();
    // Each row expects a different reason, so the wait cannot be met by the one left over from the
    // row before.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bubble->problemReason() == row.reason; }, 20000))
        << bubble->problemReason().toStdString();
    ASSERT_TRUE(settled(*bubble));
    EXPECT_EQ(bubble->problem(), "Couldn't save the file.");
    // A failed save must leave no partial file under the chosen name.
    EXPECT_FALSE(fs::exists(row.path.toStdString()));
  }

  const QString good = dir.filePath("saved.txt");
  dialogs.fileAnswers = {good};
  bubble->saveAs();
  // The problem of the last failed row is still showing when this save starts, so an empty one
  // proves it was cleared. Clearing may come before the writing is done, hence the second wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->problem().isEmpty(); }, 20000));
  ASSERT_TRUE(settled(*bubble));
  EXPECT_EQ(bubble->problemReason(), "");
  EXPECT_EQ(readFileIfPresent(good.toStdString()), plain);
  // Gives the folder its write permission back before the temporary directory is cleaned up at the
  // end of the test.
  fs::permissions(lockedFolder, fs::perms::owner_all);
}

TEST_F(FileBubble, ImagesAndTextArePreviewedInTheAppFromAPrivateCopy) {
  const Bytes png = encodedImage("png");
  auto image = bubbleFor(fileMessage(png, "image/png", true, FileState::sent));
  image->open();
  ASSERT_TRUE(settled(*image));
  ASSERT_EQ(image->preview(), FileBubbleModel::Preview::Image);
  // The preview is given as a file URL to a decrypted copy on disk, so the test can check both its
  // bytes and its permissions.
  const fs::path copy = image->previewImage().toLocalFile().toStdString();
  EXPECT_EQ(readFileIfPresent(copy), png);
  struct stat info {};
  ASSERT_EQ(::stat(copy.c_str(), &info), 0);
  // The mask leaves only the permission bits: the owner may read and write, and nobody else has
  // any access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Searching backwards from position 0 can match only at the start, so this says that the path
  // begins with the runtime directory.
  EXPECT_EQ(copy.string().rfind(qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString(), 0), 0u);
  image->closePreview();
  EXPECT_EQ(image->preview(), FileBubbleModel::Preview::None);

  // Text is shown as it is, markup and all.
  auto notes = bubbleFor(fileMessage(text("<img src=\"http://127.0.0.1:9/x.png\"> hi"),
                                     "text/plain", false, FileState::available));
  notes->open();
  // Were the text treated as markup, the tag would vanish and the picture would be requested; the
  // exact match below rules out the first.
  ASSERT_TRUE(settled(*notes));
  EXPECT_EQ(notes->preview(), FileBubbleModel::Preview::Text);
  EXPECT_EQ(notes->previewText(), "<img src=\"http://127.0.0.1:9/x.png\"> hi");
  // Neither preview may reach the desktop's opener or ask a question, even though the route is
  // offline and not direct.
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_TRUE(dialogs.alerts.empty());

  // A picture this Qt cannot read (HEIC here) goes to the desktop's program instead.
  messenger->relays->setProxy(ProxySetting::direct());
  // The length of 24 is needed because the first byte is zero: without it the view would end there
  // and be empty. It counts 4 bytes of box size, 8 of type and brand, 4 zeros and 8 more of
  // brands.
  Bytes heic = text(std::string_view("\0\0\0\x18" "ftypheic" "\0\0\0\0" "mif1heic", 24));
  // Filler after a valid header: the type and the first bytes say HEIC, but there is no picture to
  // decode.
  heic.resize(4096, 0x42);
  auto unreadable = bubbleFor(fileMessage(heic, "public.heic", false, FileState::available));
  unreadable->open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return opener.opened.size() == 1; }, 20000));
  EXPECT_EQ(unreadable->preview(), FileBubbleModel::Preview::None);
}

TEST_F(FileBubble, OtherTypesGoToAnotherAppOnlyAsTheRouteAllows) {
  const auto message = fileMessage(text("%PDF-1.4"), "com.adobe.pdf", false, FileState::available);
  auto bubble = bubbleFor(message);

  // Not direct: asked first; Cancel keeps it in, Open hands it on.
  messenger->relays->setProxy(ProxySetting::socks("127.0.0.1", 9050));
  // The answers are positions in the alert's buttons, so 1 is Cancel for the first open and 0 is
  // Open for the second.
  dialogs.alertAnswers = {1, 0};
  bubble->open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 1; }, 20000));
  EXPECT_EQ(dialogs.alerts[0].buttons, (QStringList{"Open", "Cancel"}));
  EXPECT_EQ(dialogs.alerts[0].cancelButton, 1);
  // The alert has been asked but its answer may still be queued; this turn of the loop delivers
  // the Cancel before the test checks that nothing was opened.
  QTest::qWait(0);
  EXPECT_TRUE(opener.opened.empty());
  bubble->open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return opener.opened.size() == 1; }, 20000));
  // The other program is given the path of a decrypted copy, so the file there must hold the plain
  // bytes.
  EXPECT_EQ(readFileIfPresent(opener.opened[0]), text("%PDF-1.4"));
  EXPECT_EQ(bubble->preview(), FileBubbleModel::Preview::None);

  // Direct: handed on at once; a program that cannot start is a problem to show.
  messenger->relays->setProxy(ProxySetting::direct());
  opener.error = "No application is registered";
  bubble->open();
  // The failed start is recorded as well, which brings the count to 2.
  ASSERT_TRUE(QTest::qWaitFor([&] { return opener.opened.size() == 2; }, 20000));
  // Both alerts date from the proxied half; the direct route must not add a third.
  EXPECT_EQ(dialogs.alerts.size(), 2u);
  EXPECT_EQ(bubble->problem(), "Couldn't open the file.");
}

TEST_F(FileBubble, AMissingBlobCannotBeOpened) {
  const auto message = fileMessage(encodedImage("png"), "public.png", true, FileState::sent);
  auto bubble = bubbleFor(message);
  // Lets the thumbnail finish reading the sealed file before it is removed, so that the problem
  // below comes from the action and not from a race with the thumbnail.
  ASSERT_TRUE(settled(*bubble));
  fs::remove(FileTransfer::blobURL(message->id()));
  // The action of a sent file is Open, so this goes the same way as pressing the bubble's button,
  // not through a direct call to open().
  bubble->performAction();
  ASSERT_TRUE(settled(*bubble));
  EXPECT_EQ(bubble->problem(), "Couldn't open the file.");
  EXPECT_EQ(bubble->preview(), FileBubbleModel::Preview::None);
}

}  // namespace
}  // namespace ruvo::test
