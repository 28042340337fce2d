#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

namespace ruvo {

class Messenger;

// The first-run choice of how to connect: the built-in Tor route (after the question whether
// being seen using Tor could endanger the user) or the direct route. A choice writes the route,
// then the bridges, then that the choice is made, applies the network settings at once with the
// final values, and only then finishes (the sheet closes). Nothing else closes it. Main thread
// only.
class WelcomeModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Page page READ page NOTIFY pageChanged)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Page { Choices, Danger };
  Q_ENUM(Page)

  // Takes the messenger of the current context.
  explicit WelcomeModel(QObject* parent = nullptr);
  // Takes the messenger, whose settings are written and applied.
  explicit WelcomeModel(Messenger& messenger, QObject* parent = nullptr);

  Page page() const noexcept { return page_; }

  // Takes whether the maximum-privacy card was chosen: it turns to the danger question and
  // stores nothing; the standard card stores the direct route and finishes.
  Q_INVOKABLE void pick(bool maximum);
  // Takes the answer to the danger question: disguise every connection (Snowflake bridges) or
  // use bridges only when the network blocks Tor; stores the Tor route and finishes.
  Q_INVOKABLE void useTor(bool disguiseEveryConnection);
  // Back from the danger question to the choices; stores nothing.
  Q_INVOKABLE void back();

 signals:
  void pageChanged();
  // A choice is stored and applied: the sheet closes.
  void finished();

 private:
  void setPage(Page page);

  QPointer<Messenger> messenger_;
  Page page_ = Page::Choices;
};

}  // namespace ruvo
