#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

namespace ruvo {

class Contact;
class Messenger;
class ModelWatcher;
class SaveWatcher;

// The safety-code sheet: the contact's code as a grid of 12 groups and as a QR code
// ("ruvo-verify:" and the digits), the verified mark, and checking a scanned code. A scanned code
// that matches marks the contact verified; one that does not clears the mark (a swapped invite
// must not keep looking trusted). The contact is looked up by id at every read and action. The
// scan result starts afresh each time the sheet is made. Main thread only.
class VerifyModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString contactId READ contactId WRITE setContactId NOTIFY contactIdChanged)
  Q_PROPERTY(bool exists READ exists NOTIFY changed)
  Q_PROPERTY(bool verified READ verified NOTIFY changed)
  Q_PROPERTY(bool hasSafetyCode READ hasSafetyCode NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
  Q_PROPERTY(QString shieldSymbol READ shieldSymbol NOTIFY changed)
  // The grid's 12 cells, row by row; empty cells where the code has fewer groups.
  Q_PROPERTY(QStringList groups READ groups NOTIFY changed)
  // The grid as a screen reader says it: the groups in order, one pause between them.
  Q_PROPERTY(QString spokenCode READ spokenCode NOTIFY changed)
  Q_PROPERTY(QString qrText READ qrText NOTIFY changed)
  Q_PROPERTY(QString qrHelp READ qrHelp NOTIFY changed)
  Q_PROPERTY(QString scannerTitle READ scannerTitle NOTIFY changed)
  Q_PROPERTY(ScanResult scanResult READ scanResult NOTIFY scanResultChanged)
  Q_PROPERTY(QString scanResultText READ scanResultText NOTIFY scanResultChanged)
  Q_PROPERTY(QString scanResultSymbol READ scanResultSymbol NOTIFY scanResultChanged)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class ScanResult { None, Match, Mismatch };
  Q_ENUM(ScanResult)

  static constexpr int gridCells = 12;
  static constexpr const char* qrPrefix = "ruvo-verify:";

  // Takes the messenger of the app's context.
  explicit VerifyModel(QObject* parent = nullptr);
  // Takes the messenger (may be null: nothing to show), which outlives the model.
  explicit VerifyModel(Messenger* messenger, QObject* parent = nullptr);
  ~VerifyModel() override;

  // Takes a safety code; returns the grid's text for a screen reader: "Safety code: " and the
  // groups, separated by commas so that each is read as a number of its own; empty for none.
  static QString spokenCodeOf(const QString& code);
  // Takes a safety code; returns its groups (split at spaces, empty runs dropped) in 12 cells.
  static QStringList gridOf(const QString& code);
  // Takes a safety code; returns the text of its QR code: the prefix and the code without spaces.
  static QString qrTextOf(const QString& code);

  const QString& contactId() const noexcept { return contactId_; }
  void setContactId(const QString& id);
  bool exists() const noexcept { return shown_.exists; }
  bool verified() const noexcept { return shown_.verified; }
  bool hasSafetyCode() const noexcept { return !shown_.code.isEmpty(); }
  QString title() const;
  QString explanation() const;
  QString shieldSymbol() const;
  QStringList groups() const { return gridOf(shown_.code); }
  QString spokenCode() const { return spokenCodeOf(shown_.code); }
  QString qrText() const;
  QString qrHelp() const;
  QString scannerTitle() const;
  ScanResult scanResult() const noexcept { return scanResult_; }
  QString scanResultText() const;
  QString scanResultSymbol() const;

  // Takes a decoded QR text; returns whether the scanner is done with it. Only a verification
  // code, while the contact has a safety code, counts: an exact match marks the contact verified,
  // anything else clears the mark; both are saved (a failed save is ignored).
  Q_INVOKABLE bool checkScannedCode(const QString& text);
  // Take nothing; set or clear the verified mark and save (a failed save is ignored).
  Q_INVOKABLE void markVerified();
  Q_INVOKABLE void clearVerification();

 signals:
  void contactIdChanged();
  void changed();
  void scanResultChanged();

 private:
  struct Shown {
    bool exists = false;
    QString name;
    QString code;
    bool verified = false;
    bool operator==(const Shown&) const = default;
  };

  std::shared_ptr<Contact> lookUp() const;
  void refresh();
  void setVerified(Contact& contact, bool verified);

  QPointer<Messenger> messenger_;
  std::unique_ptr<SaveWatcher> saves_;
  std::unique_ptr<ModelWatcher> watcher_;
  QString contactId_;
  Shown shown_;
  ScanResult scanResult_ = ScanResult::None;
};

}  // namespace ruvo
