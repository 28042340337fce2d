// Redraw on change: a watched read runs again on a later turn after a write to what it read,
// once for a burst of writes, and never after its watcher is gone.
#include <gtest/gtest.h>

#include <QObject>

#include "model/Contact.hpp"
#include "model/TestStorageKey.hpp"
#include "relay/RelayTestSupport.hpp"
#include "ui/common/ModelWatcher.hpp"

namespace ruvo::test {
namespace {

class ModelWatcherTest : public TestStorageKey {
 protected:
  QObject receiver;
  std::shared_ptr<Contact> contact = Contact::create("Ana", Contact::State::connected, {});
};

TEST_F(ModelWatcherTest, ReadsAgainOnALaterTurnOnceForABurstOfWrites) {
  int reads = 0;
  std::string seen;
  std::unique_ptr<ModelWatcher> watcher;
  const auto read = [&] {
    watcher->track([&] {
      ++reads;
      seen = contact->name();
    });
  };
  watcher = std::make_unique<ModelWatcher>(&receiver, read);
  read();
  ASSERT_EQ(reads, 1);

  contact->setName("Bo");
  contact->setName("Cy");
  contact->setUnreadCount(3);  // not read: no reason to read again
  EXPECT_EQ(reads, 1) << "never inside the writer's call";
  pump();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(seen, "Cy");

  // The new round watches again.
  contact->setName("Di");
  pump();
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(seen, "Di");

  contact->setUnreadCount(4);
  pump();
  EXPECT_EQ(reads, 3);
}

TEST_F(ModelWatcherTest, NothingRunsOnceTheWatcherIsGone) {
  int calls = 0;
  auto watcher = std::make_unique<ModelWatcher>(&receiver, [&] { ++calls; });
  watcher->track([&] { (void)contact->name(); });
  contact->setName("Bo");  // already queued when the watcher goes
  watcher.reset();
  contact->setName("Cy");
  pump();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace ruvo::test
