// Costs of the in-memory container at the scale of a long-used install: inserting and saving
// 100,000 messages, reading one chat's messages, and the seen-event check made for every incoming
// event. The lookups go through hash indexes and relationships, so their cost must not grow with
// the number of objects.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "model/ModelContainer.hpp"

namespace ruvo {
namespace {

constexpr int contactCount = 100;

double peakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Filled {
  std::unique_ptr<ModelContainer> container = makeContainer();
  std::vector<std::shared_ptr<Contact>> contacts;

  explicit Filled(std::int64_t messages, std::int64_t seen = 0) {
    ModelContext& context = container->mainContext();
    for (int i = 0; i < contactCount; ++i) {
      contacts.push_back(context.insert(Contact::fromRecord(QUuid::createUuid(), Bytes(40, 1),
                                                            dateNow(), dateNow(), "connected")));
    }
    for (std::int64_t i = 0; i < messages; ++i) {
      auto message = ChatMessage::fromRecord(QUuid::createUuid(), Bytes(60, 2), i % 2 == 0,
                                             dateFromSecondsSince1970(double(i)), "received");
      message->setContact(contacts[std::size_t(i % contactCount)]);
    }
    for (std::int64_t i = 0; i < seen; ++i) {
      context.insert(SeenEvent::create(std::to_string(i), dateNow()));
    }
    context.save();
  }
};

void BM_InsertMessagesAndSave(benchmark::State& state) {
  for (auto _ : state) {
    Filled filled(state.range(0));
    benchmark::DoNotOptimize(filled.container.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["peakMiB"] = peakMemoryMiB();
}
BENCHMARK(BM_InsertMessagesAndSave)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_FetchChatMessagesByContact(benchmark::State& state) {
  Filled filled(state.range(0));
  ModelContext& context = filled.container->mainContext();
  std::size_t i = 0;
  for (auto _ : state) {
    auto contact = context.fetchUnique<Contact>(filled.contacts[i++ % contactCount]->id());
    benchmark::DoNotOptimize(contact->messages().size());
  }
  state.counters["peakMiB"] = peakMemoryMiB();
}
BENCHMARK(BM_FetchChatMessagesByContact)->Arg(1'000)->Arg(100'000);

void BM_CountSeenEventByID(benchmark::State& state) {
  Filled filled(0, state.range(0));
  ModelContext& context = filled.container->mainContext();
  FetchDescriptor<SeenEvent> descriptor;
  std::int64_t i = 0;
  for (auto _ : state) {
    descriptor.uniqueKey = std::to_string(i++ % (2 * state.range(0)));  // half of them miss
    benchmark::DoNotOptimize(context.fetchCount(descriptor));
  }
  state.counters["peakMiB"] = peakMemoryMiB();
}
BENCHMARK(BM_CountSeenEventByID)->Arg(1'000)->Arg(100'000);

}  // namespace
}  // namespace ruvo

BENCHMARK_MAIN();
