// What a notification of a received message says, if anything.
#include <gtest/gtest.h>

#include "app/NotificationPolicy.hpp"

namespace ruvo::test {
namespace {

using Content = NotificationPolicy::Content;

// Checks NotificationPolicy::content, which turns an incoming message and the situation of the app
// into a title and a body, or into nothing when no notification is due. Three small builders fill
// in the two inputs so that a table row shows just what differs. Each row is one call compared
// with its expected result, and a failure names its row.
TEST(NotificationPolicy, DecidesWhetherAndWhatToNotify) {
  const QUuid ana = QUuid::createUuid();
  const QUuid group = QUuid::createUuid();
  const QUuid other = QUuid::createUuid();
  // A chat with one person: the title already names them, so there is no sender and the body
  // stands without a prefix.
  auto text = [&](QString body, bool file = false) {
    return NotificationPolicy::Incoming{ana, false, "Ana", std::nullopt, std::move(body), file};
  };
  // In a group the title is the group's name, so the sender goes before the body, as in "Bo: hi";
  // a sender without a name becomes "Someone".
  auto groupText = [&](std::optional<QString> sender, QString body, bool file = false) {
    return NotificationPolicy::Incoming{group,           true, "Climbing", std::move(sender),
                                        std::move(body), file};
  };
  auto situation = [](bool enabled, bool previews, bool active, std::optional<QUuid> selected) {
    return NotificationPolicy::Situation{enabled, previews, active, selected};
  };
  struct Case {
    const char* name;
    NotificationPolicy::Incoming incoming;
    NotificationPolicy::Situation situation;
    // None means that no notification is shown.
    std::optional<Content> expected;
  };
  // A selected chat silences its messages just while the app is active: ana selected and active
  // gives nothing, ana selected in the background gives "hi". With previews off, the name and the
  // text both give way to "Ruvo" and "New message" or "New file", for groups as well.
  const Case cases[] = {
      {"notifications off", text("hi"), situation(false, true, false, std::nullopt), std::nullopt},
      {"the chat in front", text("hi"), situation(true, true, true, ana), std::nullopt},
      {"the chat selected, app in the background", text("hi"), situation(true, true, false, ana),
       Content{"Ana", "hi"}},
      {"another chat in front", text("hi"), situation(true, true, true, other),
       Content{"Ana", "hi"}},
      {"a file with previews", text("plan.pdf", true), situation(true, true, false, std::nullopt),
       Content{"Ana", "\U0001F4CE plan.pdf"}},
      {"previews off", text("hi"), situation(true, false, false, std::nullopt),
       Content{"Ruvo", "New message"}},
      {"a file, previews off", text("plan.pdf", true), situation(true, false, false, other),
       Content{"Ruvo", "New file"}},
      {"a group message", groupText(QString("Bo"), "hi"),
       situation(true, true, false, std::nullopt), Content{"Climbing", "Bo: hi"}},
      {"a group file", groupText(QString("Bo"), "map.png", true),
       situation(true, true, false, std::nullopt), Content{"Climbing", "Bo: \U0001F4CE map.png"}},
      {"a member without a name", groupText(std::nullopt, "hi"),
       situation(true, true, false, std::nullopt), Content{"Climbing", "Someone: hi"}},
      {"a group message, previews off", groupText(QString("Bo"), "hi"),
       situation(true, false, false, std::nullopt), Content{"Ruvo", "New message"}},
      {"the group in front", groupText(QString("Bo"), "hi"), situation(true, true, true, group),
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotificationPolicy::content(c.incoming, c.situation), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ruvo::test
