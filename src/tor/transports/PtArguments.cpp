#include "tor/transports/PtArguments.hpp"

#include <algorithm>

namespace ruvo {

std::optional<PtArguments> PtArguments::decode(const std::string& userName,
                                               const std::string& password) {
  std::string text = userName;
  if (password != std::string(1, '\0')) text += password;
  PtArguments out;
  if (text.empty()) return out;
  std::string key;
  std::string value;
  bool inValue = false;
  auto finish = [&]() -> bool {
    if (!inValue) return false;  // an entry without "="
    out.add(std::move(key), std::move(value));
    key.clear();
    value.clear();
    inValue = false;
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (++i == text.size()) return std::nullopt;
      (inValue ? value : key).push_back(text[i]);
    } else if (c == ';') {
      if (!finish()) return std::nullopt;
    } else if (c == '=' && !inValue) {
      inValue = true;
    } else {
      (inValue ? value : key).push_back(c);
    }
  }
  if (!finish()) return std::nullopt;
  return out;
}

std::string PtArguments::encode() const {
  auto escape = [](const std::string& s, bool isKey) {
    std::string out;
    for (char c : s) {
      if (c == ';' || c == '\\' || (isKey && c == '=')) out.push_back('\\');
      out.push_back(c);
    }
    return out;
  };
  std::string out;
  for (const auto& [key, value] : entries_) {
    if (!out.empty()) out.push_back(';');
    out += escape(key, true) + "=" + escape(value, false);
  }
  return out;
}

std::vector<std::string> PtArguments::values(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_) {
    if (k == key) out.push_back(v);
  }
  return out;
}

std::size_t PtArguments::remove(const std::string& key) {
  const auto before = entries_.size();
  std::erase_if(entries_, [&key](const Entry& e) { return e.first == key; });
  return before - entries_.size();
}

}  // namespace ruvo
