/*
 * Turns the router's selected id into what the detail column shows. A new selection, a save in the
 * messenger's context or a change to the tracked chat leads to resolve(), which looks the id up
 * afresh, compares the outcome with the members and emits changed() only when something differs.
 * The getters work from those members alone and never touch the model.
 */
#include "ui/conversation/DetailSelector.hpp"

#include <QRegularExpression>

#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/ModelWatcher.hpp"
#include "ui/common/Router.hpp"
#include "ui/common/SaveWatcher.hpp"

namespace ruvo {

DetailSelector::DetailSelector(QObject* parent)
    : DetailSelector(AppContext::current()->messenger(), *AppContext::current()->router(), parent) {
}

DetailSelector::DetailSelector(Messenger* messenger, Router& router, QObject* parent)
    : QObject(parent),
      messenger_(messenger),
      router_(&router),
      watcher_(std::make_unique<ModelWatcher>(this, [this] { resolve(); })) {
  connect(&router, &Router::selectedContactChanged, this, &DetailSelector::resolve);
  if (messenger_) {
    saves_ = std::make_unique<SaveWatcher>(messenger_->context, messenger_, this,
                                           [this](const DidSave&) { resolve(); });
  }
  resolve();
}

DetailSelector::~DetailSelector() = default;

QString DetailSelector::chatId() const {
  return kind_ == Kind::Placeholder ? QString() : idText(id_);
}

QString DetailSelector::windowTitle() const {
  // The blank test uses a trimmed copy while the title keeps its own spaces: a name of one line
  // feed becomes a single space and falls back to the app's name.
  const QString title = kind_ == Kind::Placeholder ? QString() : oneLine(name_);
  return title.trimmed().isEmpty() ? QStringLiteral("Ruvo") : title;
}

QString DetailSelector::oneLine(const QString& name) {
  // CR LF has to come first among the alternatives, or one such pair would turn into two spaces.
  static const QRegularExpression lineBreak(
      QStringLiteral("\\r\\n|[\\r\\n\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
  QString line = name;
  return line.replace(lineBreak, QStringLiteral(" "));
}

void DetailSelector::resolve() {
  struct Shown {
    Kind kind = Kind::Placeholder;
    QUuid id;
    QString name;
    bool invitation = false;
    bool operator==(const Shown&) const = default;
  };
  const std::optional<QUuid> selected = router_ ? router_->selectedContact() : std::nullopt;
  // The name and state are read inside track(), so that a later change to them calls resolve()
  // again. A group is tried only when no contact has the id.
  const Shown shown = watcher_->track([&] {
    Shown result;
    if (!selected || !messenger_) return result;
    if (const auto contact = messenger_->contactWithID(*selected)) {
      const ContactState state = contact->state();
      return Shown{Kind::Contact, *selected, QString::fromStdString(contact->name()),
                   state == ContactState::invited || state == ContactState::expired};
    }
    if (const auto group = messenger_->context.fetchUnique<ChatGroup>(*selected)) {
      return Shown{Kind::Group, *selected, QString::fromStdString(group->name()), false};
    }
    return result;
  });
  const Shown before{kind_, id_, name_, showsInvitationPanel_};
  if (shown == before) return;
  kind_ = shown.kind;
  id_ = shown.id;
  name_ = shown.name;
  showsInvitationPanel_ = shown.invitation;
  emit changed();
}

}  // namespace ruvo
