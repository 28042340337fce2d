#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include "ui/settings/NetworkRoute.hpp"

namespace ruvo {

// The "Bridges" section of the network tab: how Tor reaches the Tor network (the stored bridge
// mode), what that mode means, and the editor of the user's own bridge lines. A change of mode
// re-applies the route while the section is shown. "Own bridges" never runs without a line that
// parses: the editor's text is stored only when it parses, and choosing the mode while the stored
// text does not parse applies nothing and says why (naming the failing line), and, while Tor runs
// without bridges, that it still uses its public relays. Main thread only.
class TorBridgeModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The picker, in the order automatic, snowflake, obfs4, own bridges, never.
  Q_PROPERTY(QStringList modeNames READ modeNames CONSTANT)
  Q_PROPERTY(int modeIndex READ modeIndex WRITE setModeIndex NOTIFY modeChanged)
  Q_PROPERTY(QString explanation READ explanation NOTIFY modeChanged)
  Q_PROPERTY(bool showsEditor READ showsEditor NOTIFY modeChanged)
  Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
  // Why the last attempt to use the lines failed; empty when none did.
  Q_PROPERTY(QString problem READ problem NOTIFY draftChanged)
  Q_PROPERTY(bool useEnabled READ useEnabled NOTIFY draftChanged)
  Q_PROPERTY(QString linkTitle READ linkTitle CONSTANT)
  // Whether the section is on screen: each time it comes back the editor is reloaded, and only
  // while shown does a change of mode re-apply the route.
  Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)

 public:
  // The bridge distribution site; the link opens its page "/options".
  static constexpr const char* distributionHost = "bridges.torproject.org";

  // Takes the route of the app context's messenger.
  explicit TorBridgeModel(QObject* parent = nullptr);
  // Takes the route; the section is on screen (the editor holds the stored lines).
  explicit TorBridgeModel(NetworkRoute route, QObject* parent = nullptr);

  // Takes a mode; returns its explanation.
  static QString explanation(TorBridges::Mode mode);
  static QStringList modeNames();
  int modeIndex() const;
  void setModeIndex(int index);
  QString explanation() const;
  bool showsEditor() const;
  const QString& draft() const noexcept { return draft_; }
  void setDraft(const QString& draft);
  const QString& problem() const noexcept { return problem_; }
  bool useEnabled() const;
  static QString linkTitle();
  // The sentence added to the problem while own bridges wait for a line and Tor runs on its
  // public relays.
  static QString publicRelaysUntilUsed();
  static QString linkURL();
  bool shown() const noexcept { return shown_; }
  void setShown(bool shown);

  // Replaces the editor's text with the stored lines (typed but unused text goes), and shows why
  // they cannot be used when the mode is own bridges and they do not parse.
  Q_INVOKABLE void loadDraft();
  // "Use These Bridges": stores the editor's text exactly as typed and re-applies the route when
  // it parses; otherwise shows why and changes nothing.
  Q_INVOKABLE void useBridges();
  // Opens the distribution site's page in the browser.
  Q_INVOKABLE void openLink() const;

 signals:
  void modeChanged();
  void draftChanged();
  void shownChanged();

 private:
  void bridgeModeChanged();
  void setProblem(QString problem);

  NetworkRoute route_;
  QString draft_;
  QString problem_;
  bool shown_ = true;
};

}  // namespace ruvo
