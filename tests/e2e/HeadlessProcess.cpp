/*
 * Drives a child process over lines of JSON: a request goes to its standard input, and the next
 * whole line on its standard output is taken as the answer. launch must come before any request;
 * command, ok and waitFor all go through line, which writes and then reads, while post only writes
 * and leaves the answer for a later read. Bytes read but not yet used up stay in pending_.
 * Failures throw std::runtime_error, mostly with the process's name in front. The free functions
 * at the end prepare and inspect files, folders and keyring items.
 */
#include "e2e/HeadlessProcess.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <csignal>
#include <random>
#include <set>
#include <stdexcept>

namespace ruvo::test {

namespace {

constexpr std::chrono::seconds endPatience{30};

}  // namespace

HeadlessProcess::HeadlessProcess(std::string name, QString folder, QStringList arguments,
                                 QStringList launcher)
    : name_(std::move(name)),
      folder_(std::move(folder)),
      arguments_(std::move(arguments)),
      launcher_(std::move(launcher)) {}

// Ends a process still running without ever calling fail, since an exception leaving a destructor
// would end the whole test program.
HeadlessProcess::~HeadlessProcess() {
  if (process_.state() == QProcess::NotRunning) return;
  // Closing its input ends the driver the same way as a quit.
  process_.closeWriteChannel();
  if (!process_.waitForFinished(static_cast<int>(std::chrono::milliseconds(endPatience).count()))) {
    process_.kill();
    process_.waitForFinished();
  }
}

void HeadlessProcess::fail(const std::string& what) const {
  throw std::runtime_error(name_ + ": " + what);
}

void HeadlessProcess::launch() {
  QDir().mkpath(folder_);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The driver must run as the app, not as a test host.
  environment.remove(QStringLiteral("XCTestConfigurationFilePath"));
  process_.setProcessEnvironment(environment);
  // Its diagnostics go straight into the test's output, where a failure shows them.
  process_.setReadChannel(QProcess::StandardOutput);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Leftover bytes of an earlier run would otherwise be taken as the answer to this run's first
  // request.
  pending_.clear();
  QStringList command = launcher_;
  command << QStringLiteral(RUVO_KEYRING_WRAPPER) << folder_ + QStringLiteral("/home")
          << QStringLiteral(RUVO_HEADLESS_PATH) << QStringLiteral("--data")
          << folder_ + QStringLiteral("/data") << arguments_;
  // start takes its arguments by reference, so it sees the list after takeFirst has removed the
  // program. With an empty launcher_ the program is the keyring wrapper.
  process_.start(command.takeFirst(), command);
  if (!process_.waitForStarted()) fail("did not start: " + process_.errorString().toStdString());
}

// The text goes out as it is, so it need not be valid JSON. It must hold no newline, because one
// newline ends one request.
HeadlessProcess::Json HeadlessProcess::line(const std::string& text,
                                            std::chrono::milliseconds patience) {
  if (process_.state() != QProcess::Running) fail("not running");
  const QByteArray bytes = QByteArray::fromStdString(text) + '\n';
  if (process_.write(bytes) != bytes.size()) fail("cannot write to it");
  try {
    return answer(patience);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string(error.what()) + ": " + text);
  }
}

// Answers carry nothing here that ties them to a request: after a post, the next read takes
// whichever line comes first.
void HeadlessProcess::post(const Json& request) {
  if (process_.state() != QProcess::Running) fail("not running");
  const QByteArray bytes = QByteArray::fromStdString(request.dump()) + '\n';
  if (process_.write(bytes) != bytes.size()) fail("cannot write to it");
}

// Returns false and leaves pending_ alone while the line is incomplete. A whole line is removed
// before parsing, so a bad one cannot turn up again.
bool HeadlessProcess::takeAnswer(Json& out) {
  const auto end = pending_.indexOf('\n');
  if (end < 0) return false;
  const std::string text = pending_.left(end).toStdString();
  pending_.remove(0, end + 1);
  try {
    out = Json::parse(text);
  } catch (const Json::parse_error&) {
    fail("answered a line that is not JSON: " + text);
  }
  return true;
}

HeadlessProcess::Json HeadlessProcess::answer(std::chrono::milliseconds patience) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    // Reading comes before the state and time checks, so an answer written just before the process
    // ended is still returned.
    pending_ += process_.readAllStandardOutput();
    if (Json out; takeAnswer(out)) return out;
    const auto left = patience.count() - clock.elapsed();
    if (process_.state() != QProcess::Running) {
      fail("ended (exit code " + std::to_string(process_.exitCode()) + ") without answering");
    }
    if (left <= 0) fail("no answer in time");
    process_.waitForReadyRead(static_cast<int>(left));
  }
}

// Kills the driver itself with SIGKILL and returns the answers not yet read, such as those to
// posted requests. A last line cut off before its newline is not among them.
std::vector<HeadlessProcess::Json> HeadlessProcess::crash() {
  if (process_.state() != QProcess::Running) fail("not running");
  // The driver runs below the keyring wrapper's shell and bus: find it among the descendants.
  const auto parentOf = [](const QString& pid) -> qint64 {
    QFile stat("/proc/" + pid + "/stat");
    // A process can end between the listing and this open; -1 matches no id in the tree.
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // For "42 (my app) S 17 1" the fields are S, 17 and 1, so the parent is 17.
    return fields.size() > 1 ? fields[1].toLongLong() : -1;
  };
  const QString driverPath = QFileInfo(QStringLiteral(RUVO_HEADLESS_PATH)).canonicalFilePath();
  std::set<qint64> tree{process_.processId()};
  qint64 driver = -1;
  // A child may be listed before its parent, so passes repeat until one adds nothing. With root
  // 100, its child 300 and the driver 200 below 300, a pass that meets 200 first skips it, and the
  // next one finds it.
  for (bool grew = true; grew && driver < 0;) {
    grew = false;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool isNumber = false;
      const qint64 pid = entry.toLongLong(&isNumber);
      if (!isNumber || tree.contains(pid) || !tree.contains(parentOf(entry))) continue;
      tree.insert(pid);
      grew = true;
      if (QFileInfo("/proc/" + entry + "/exe").canonicalFilePath() == driverPath) driver = pid;
    }
  }
  if (driver < 0) fail("its driver process is not found");
  if (::kill(static_cast<pid_t>(driver), SIGKILL) != 0) fail("cannot be killed");
  // Its wrapper ends the keyring and the bus once the driver is gone.
  if (!process_.waitForFinished(static_cast<int>(std::chrono::milliseconds(endPatience).count()))) {
    fail("did not end after its driver was killed");
  }
  pending_ += process_.readAllStandardOutput();
  std::vector<Json> answers;
  for (Json out; takeAnswer(out);) answers.push_back(std::move(out));
  return answers;
}

HeadlessProcess::Json HeadlessProcess::command(const Json& request) {
  std::chrono::milliseconds patience = std::chrono::seconds(60);
  // The driver's own timeout should run out first, so that its error comes back as an answer
  // instead of an exception here: a timeout of 5 gives 65000 ms of patience.
  if (request.value("cmd", "") == "wait" && request.contains("timeout")) {
    patience += std::chrono::milliseconds(
        static_cast<std::int64_t>(request.at("timeout").get<double>() * 1000));
  }
  return line(request.dump(), patience);
}

HeadlessProcess::Json HeadlessProcess::ok(const Json& request) {
  Json answer = command(request);
  if (answer.contains("error")) fail(request.dump() + " answered " + answer.dump());
  return answer;
}

// The driver does the waiting, within one request; an error answer, such as a timeout, becomes the
// exception from ok.
void HeadlessProcess::waitFor(const Json& condition, double seconds) {
  ok({{"cmd", "wait"}, {"for", condition}, {"timeout", seconds}});
}

void HeadlessProcess::quit() {
  ok({{"cmd", "quit"}});
  waitForEnd();
}

void HeadlessProcess::waitForEnd() {
  process_.closeWriteChannel();
  if (!process_.waitForFinished(static_cast<int>(std::chrono::milliseconds(endPatience).count()))) {
    fail("did not end");
  }
  // The exit code means something only after a normal exit, so the status is checked first.
  if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0) {
    fail("ended with exit code " + std::to_string(process_.exitCode()));
  }
}

// Each side has its own id for the other: contact is the receiver as the sender knows it,
// toContact the reverse. The timeout holds for each wait, so 60 allows up to 120 seconds in all.
std::string deliver(HeadlessProcess& from, const std::string& contact, HeadlessProcess& to,
                    const std::string& toContact, const std::string& text, double timeout) {
  const HeadlessProcess::Json sent =
      from.ok({{"cmd", "send"}, {"contact", contact}, {"text", text}});
  const std::string id = sent.at("message");
  to.waitFor({{"messages",
               {{"id", id},
                {"contact", toContact},
                {"direction", "in"},
                {"status", "received"},
                {"text", text}}},
              {"count", 1}},
             timeout);
  from.waitFor(
      {{"messages", {{"id", id}, {"direction", "out"}, {"status", "delivered"}}}, {"count", 1}},
      timeout);
  return id;
}

void HeadlessProcess::begin(const std::string& displayName, const Json& settings) {
  launch();
  Json all = {{"displayName", displayName},
              {"hasChosenPrivacy", true},
              {"dnsMode", "off"},
              {"delayAutomaticReplies", false},
              {"autoReplaceRelays", false}};
  // The caller's settings replace defaults of the same key, and all are set before the messenger
  // starts.
  all.update(settings);
  for (const auto& [key, value] : all.items()) {
    ok({{"cmd", "set"}, {"key", key}, {"value", value}});
  }
  ok({{"cmd", "start"}});
}

// The same size and seed give the same bytes. The returned SHA-256 is in hex, the form fileHash
// returns.
std::string writeRandomFile(const QString& path, std::int64_t size, unsigned seed) {
  QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
  std::mt19937 random(seed);
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    throw std::runtime_error("cannot write " + path.toStdString());
  }
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

std::string fileHash(const QString& path) {
  QFile file(path);
  // An unreadable file gives an empty string, which equals no real hash, so a comparison fails
  // without an exception.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex().toStdString();
}

QStringList keyringItems(const QString& folder) {
  QProcess search;
  search.start(QStringLiteral(RUVO_KEYRING_WRAPPER),
               {folder + "/home", "secret-tool", "search", "--all", "service", "org.ruvo.Ruvo"});
  search.closeWriteChannel();
  // The timeout is reported as an item, so it cannot pass for an empty keyring.
  if (!search.waitForFinished(60000)) return {QStringLiteral("secret-tool did not end")};
  QStringList labels;
  for (const QString& line : QString::fromUtf8(search.readAllStandardOutput()).split('\n')) {
    if (line.startsWith("label = ")) labels << line;
  }
  return labels;
}

QStringList namesIn(const QString& folder) {
  // Hidden and system entries are included so that no leftover is overlooked; a missing folder
  // gives an empty list.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                QDir::NoDotAndDotDot);
}

}  // namespace ruvo::test
