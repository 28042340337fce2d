#include "relay/ServerListState.hpp"

#include <algorithm>

#include "crypto/JsonCoding.hpp"
#include "platform/ReferenceDate.hpp"
#include "relay/ServerCatalog.hpp"

namespace ruvo {

namespace {

using Json = nlohmann::json;

std::set<std::string> urlsOf(const SignedServerList& list) {
  std::set<std::string> urls;
  for (const auto& entry : list.relays) urls.insert(entry.url);
  for (const auto& entry : list.fileServers) urls.insert(entry.url);
  return urls;
}

bool heldByBuiltIn(const std::string& url) {
  return ServerCatalog::relays().holds(url) || ServerCatalog::fileServers().holds(url);
}

}  // namespace

bool ServerListState::accept(const NostrEvent& event, const SignedServerList::Keys& keys,
                             Date now) {
  std::optional<SignedServerList> incoming = SignedServerList::verify(event, keys);
  if (!incoming) return false;
  if (list_ ? incoming->version <= list_->version : incoming->version < 1) return false;

  const std::set<std::string> newURLs = urlsOf(*incoming);
  std::vector<std::string> left;  // std::map keys come sorted in byte order
  for (const auto& [url, date] : firstSeen_) {
    if (!newURLs.contains(url)) left.push_back(url);
  }
  std::erase_if(withdrawn_, [&](const std::string& url) { return newURLs.contains(url); });
  withdrawn_.insert(withdrawn_.end(), left.begin(), left.end());
  if (withdrawn_.size() > kMaximumWithdrawn) {
    withdrawn_.erase(
        withdrawn_.begin(),
        withdrawn_.begin() + static_cast<std::ptrdiff_t>(withdrawn_.size() - kMaximumWithdrawn));
  }
  std::erase_if(firstSeen_, [&](const auto& item) { return !newURLs.contains(item.first); });
  for (const auto& url : newURLs) firstSeen_.try_emplace(url, now);
  event_ = event;
  list_ = std::move(incoming);
  return true;
}

std::set<std::string> ServerListState::allURLs() const {
  std::set<std::string> urls;
  if (list_) urls = urlsOf(*list_);
  urls.insert(withdrawn_.begin(), withdrawn_.end());
  std::erase_if(urls, heldByBuiltIn);
  return urls;
}

std::optional<ServerInfo> ServerListState::serverInfo(const std::string& url) const {
  if (!list_) return std::nullopt;
  for (const auto* entries : {&list_->relays, &list_->fileServers}) {
    for (const auto& entry : *entries) {
      if (entry.url == url) return entry.info;
    }
  }
  return std::nullopt;
}

nlohmann::json ServerListState::toJson() const {
  Json json = Json::object();
  if (event_) json["event"] = event_->toJson();
  Json seen = Json::object();
  for (const auto& [url, date] : firstSeen_) seen[url] = platform::secondsSinceReferenceDate(date);
  json["firstSeen"] = std::move(seen);
  json["withdrawn"] = withdrawn_;
  return json;
}

ServerListState ServerListState::fromJson(const nlohmann::json& json,
                                          const std::optional<SignedServerList::Keys>& keys) {
  if (!json.is_object()) throw DecodingError("the server list state must be an object");
  ServerListState state;
  if (!keys) return state;
  const auto eventJson = json.find("event");
  if (eventJson == json.end()) return state;
  NostrEvent event;
  try {
    event = NostrEvent::fromJson(*eventJson);
  } catch (const std::exception&) {
    return state;
  }
  auto list = SignedServerList::verify(event, *keys);
  if (!list) return state;
  const std::set<std::string> urls = urlsOf(*list);
  state.event_ = std::move(event);
  state.list_ = std::move(list);

  // Dates and departures are read leniently: a damaged part reads as empty.
  if (const auto seen = json.find("firstSeen"); seen != json.end() && seen->is_object()) {
    std::map<std::string, Date> dates;
    bool readable = true;
    for (const auto& [url, value] : seen->items()) {
      if (!value.is_number()) {
        readable = false;
        break;
      }
      if (urls.contains(url)) {
        dates.emplace(url, Date(platform::dateFromReferenceSeconds(value.get<double>())));
      }
    }
    if (readable) state.firstSeen_ = std::move(dates);
  }
  if (const auto gone = json.find("withdrawn"); gone != json.end() && gone->is_array()) {
    const bool readable =
        std::all_of(gone->begin(), gone->end(), [](const Json& item) { return item.is_string(); });
    if (readable) {
      for (const auto& item : *gone) {
        const std::string& url = item.get_ref<const std::string&>();
        if (urls.contains(url)) continue;
        if (state.withdrawn_.size() == kMaximumWithdrawn) break;
        state.withdrawn_.push_back(url);
      }
    }
  }
  return state;
}

ServerListState ServerListState::decode(std::string_view bytes) {
  try {
    return fromJson(Json::parse(bytes));
  } catch (const std::exception&) {
    return {};
  }
}

std::string ServerListState::encode() const { return toJson().dump(); }

}  // namespace ruvo
