#include "relay/RelayHealthBook.hpp"

#include <algorithm>

#include "crypto/JsonCoding.hpp"
#include "platform/ReferenceDate.hpp"

namespace ruvo {

namespace {

using Json = nlohmann::json;

bool contains(const std::vector<std::string>& list, const std::string& url) {
  return std::find(list.begin(), list.end(), url) != list.end();
}

// A refusal that counts towards removal: every rejection but a rate limit, and a relay that does
// not keep messages.
bool isRefusal(const RelayCheckError& error) {
  switch (error.errorCase()) {
    case RelayCheckError::Case::rejected:
      return !error.reason().starts_with("rate-limited");
    case RelayCheckError::Case::notStored:
      return true;
    default:
      return false;
  }
}

double seconds(Date date) { return secondsSince1970(date); }

Json dateJson(Date date) { return platform::secondsSinceReferenceDate(date); }

Date readDate(const Json& value) {
  if (!value.is_number()) throw DecodingError("a date must be a number");
  return Date(platform::dateFromReferenceSeconds(value.get<double>()));
}

std::optional<Date> optionalDate(const Json& object, const char* key) {
  const Json* value = coding::optional(object, key);
  if (value == nullptr) return std::nullopt;
  return readDate(*value);
}

std::int64_t counter(const Json& object, const char* key) {
  const Json* value = coding::optional(object, key);
  return value == nullptr ? 0 : coding::toInt64(*value);
}

}  // namespace

void RelayHealthBook::recordRound(const Outcomes& outcomes, Date date, bool otherKindSucceeded) {
  const bool anySuccess =
      otherKindSucceeded || std::any_of(outcomes.begin(), outcomes.end(),
                                        [](const auto& item) { return item.second.isSuccess(); });
  // Nothing answered at all: this machine was offline, which says nothing about the servers.
  if (!anySuccess) return;
  for (const auto& [url, outcome] : outcomes) {
    Record record = records.contains(url) ? records.at(url) : Record{};
    record.lastChecked = date;
    if (outcome.isSuccess()) {
      record.lastSuccess = date;
      record.failingSince.reset();
      record.consecutiveFailures = 0;
      record.consecutiveRefusals = 0;
      record.lastError.reset();
    } else {
      if (!record.failingSince) record.failingSince = date;
      record.consecutiveFailures += 1;
      record.consecutiveRefusals = isRefusal(*outcome.failure) ? record.consecutiveRefusals + 1 : 0;
      record.lastError = outcome.failure->description();
    }
    records[url] = std::move(record);
  }
}

void RelayHealthBook::recordHealthCheck(RelayHealthBook& relayBook, const Outcomes& relayOutcomes,
                                        RelayHealthBook& fileServerBook,
                                        const Outcomes& fileOutcomes, Date date) {
  const auto succeeded = [](const Outcomes& outcomes) {
    return std::any_of(outcomes.begin(), outcomes.end(),
                       [](const auto& item) { return item.second.isSuccess(); });
  };
  const bool relaysAnswered = succeeded(relayOutcomes);
  const bool filesAnswered = succeeded(fileOutcomes);
  relayBook.recordRound(relayOutcomes, date, filesAnswered);
  fileServerBook.recordRound(fileOutcomes, date, relaysAnswered);
}

void RelayHealthBook::recordRemoval(const std::string& url, const std::string& reason, Date date) {
  removals.push_back({url, date, reason});
  std::erase_if(removals, [&](const Removal& removal) {
    return seconds(date) - seconds(removal.date) > kRemovalMemorySeconds;
  });
  records.erase(url);
}

std::vector<std::string> RelayHealthBook::removalCandidates(const std::vector<std::string>& inUse,
                                                            const ServerCatalog& catalog,
                                                            Date now) const {
  std::vector<std::string> candidates;
  for (const auto& url : inUse) {
    bool candidate = false;
    if (contains(catalog.retired, url)) {
      candidate = true;
    } else if (contains(catalog.listed, url) && !catalog.listedAllowed) {
      candidate = true;
    } else if (catalog.holds(url)) {
      const auto found = records.find(url);
      if (found != records.end() && found->second.failingSince) {
        const Record& record = found->second;
        candidate = record.consecutiveRefusals > 2 ||
                    (record.consecutiveFailures > 2 &&
                     seconds(now) - seconds(*record.failingSince) >= kFailingLongEnoughSeconds);
      }
    }
    if (candidate) candidates.push_back(url);
  }
  return candidates;
}

std::vector<std::string> RelayHealthBook::replacements(const std::vector<std::string>& inUse,
                                                       const ServerCatalog& catalog,
                                                       const std::set<std::string>& operatorsInUse,
                                                       const std::vector<std::string>& removing,
                                                       Date now, RelayRandom& random) const {
  const auto recentlyRemoved = [&](const std::string& url) {
    return std::any_of(removals.begin(), removals.end(), [&](const Removal& removal) {
      return removal.url == url && seconds(now) - seconds(removal.date) < kRemovalMemorySeconds;
    });
  };
  const auto operatorInUse = [&](const std::string& url) {
    const auto facts = catalog.info(url);
    return facts && operatorsInUse.contains(facts->operatorID);
  };

  std::vector<std::string> first, lastResort, sameOperator;
  for (const auto& url : catalog.backups) {
    if (contains(inUse, url) || recentlyRemoved(url)) continue;
    if (operatorInUse(url)) {
      sameOperator.push_back(url);
    } else if (catalog.lastResort.contains(url)) {
      lastResort.push_back(url);
    } else {
      first.push_back(url);
    }
  }
  random.shuffle(first);
  random.shuffle(lastResort);
  random.shuffle(sameOperator);
  std::vector<std::string> result = std::move(first);
  result.insert(result.end(), lastResort.begin(), lastResort.end());
  result.insert(result.end(), sameOperator.begin(), sameOperator.end());

  const bool listedStays = std::any_of(inUse.begin(), inUse.end(), [&](const std::string& url) {
    return contains(catalog.listed, url) && !contains(removing, url);
  });
  if (catalog.listedAllowed && !listedStays) {
    std::vector<std::string> listed;
    for (const auto& url : catalog.usableListed) {
      if (contains(inUse, url) || recentlyRemoved(url) || operatorInUse(url)) continue;
      listed.push_back(url);
    }
    random.shuffle(listed);
    result.insert(result.end(), listed.begin(), listed.end());
  }
  return result;
}

int RelayHealthBook::nextCheckDelay(const std::vector<std::string>& servers,
                                    const ServerCatalog& catalog) const {
  for (const auto& url : servers) {
    if (!catalog.holds(url)) continue;
    const auto found = records.find(url);
    if (found == records.end()) continue;
    const auto refusals = found->second.consecutiveRefusals;
    if (refusals == 1 || refusals == 2) return kShortDelaySeconds;
  }
  return kLongDelaySeconds;
}

nlohmann::json RelayHealthBook::toJson() const {
  Json recordsJson = Json::object();
  for (const auto& [url, record] : records) {
    Json item = Json::object();
    if (record.lastChecked) item["lastChecked"] = dateJson(*record.lastChecked);
    if (record.lastSuccess) item["lastSuccess"] = dateJson(*record.lastSuccess);
    if (record.failingSince) item["failingSince"] = dateJson(*record.failingSince);
    item["consecutiveFailures"] = record.consecutiveFailures;
    item["consecutiveRefusals"] = record.consecutiveRefusals;
    if (record.lastError) item["lastError"] = *record.lastError;
    recordsJson[url] = std::move(item);
  }
  Json removalsJson = Json::array();
  for (const auto& removal : removals) {
    removalsJson.push_back(
        {{"url", removal.url}, {"date", dateJson(removal.date)}, {"reason", removal.reason}});
  }
  return {{"records", std::move(recordsJson)}, {"removals", std::move(removalsJson)}};
}

RelayHealthBook RelayHealthBook::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) throw DecodingError("a health book must be an object");
  RelayHealthBook book;
  if (const Json* recordsJson = coding::optional(json, "records")) {
    if (!recordsJson->is_object()) throw DecodingError("records must be an object");
    for (const auto& [url, item] : recordsJson->items()) {
      if (!item.is_object()) throw DecodingError("a record must be an object");
      Record record;
      record.lastChecked = optionalDate(item, "lastChecked");
      record.lastSuccess = optionalDate(item, "lastSuccess");
      record.failingSince = optionalDate(item, "failingSince");
      record.consecutiveFailures = counter(item, "consecutiveFailures");
      record.consecutiveRefusals = counter(item, "consecutiveRefusals");
      if (const Json* error = coding::optional(item, "lastError")) {
        record.lastError = coding::toString(*error);
      }
      book.records.emplace(url, std::move(record));
    }
  }
  if (const Json* removalsJson = coding::optional(json, "removals")) {
    if (!removalsJson->is_array()) throw DecodingError("removals must be an array");
    for (const auto& item : *removalsJson) {
      if (!item.is_object()) throw DecodingError("a removal must be an object");
      book.removals.push_back({coding::toString(coding::require(item, "url")),
                               readDate(coding::require(item, "date")),
                               coding::toString(coding::require(item, "reason"))});
    }
  }
  return book;
}

std::optional<RelayHealthBook> RelayHealthBook::decode(std::string_view bytes) {
  try {
    return fromJson(Json::parse(bytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string RelayHealthBook::encode() const { return toJson().dump(); }

}  // namespace ruvo
