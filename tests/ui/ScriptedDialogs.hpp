#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "ui/common/DialogService.hpp"

namespace ruvo::test {

// The dialog service for view-model tests: records every alert and file panel asked for and
// answers each with the next scripted answer (nothing when the script has run out), later on the
// event loop as the real host does. Put it in place with AppContext::setDialogs before the
// screen is made.
class ScriptedDialogs final : public DialogService {
 public:
  void alert(const Alert& alert, AlertAnswer answer) override {
    alerts.push_back(alert);
    answerLater(std::move(answer), next(alertAnswers));
  }
  void chooseFile(const FilePanel& panel, FileAnswer answer) override {
    panels.push_back(panel);
    answerLater(std::move(answer), next(fileAnswers));
  }

  // What the screens asked for, in order.
  std::vector<Alert> alerts;
  std::vector<FilePanel> panels;
  // The answers to give, in order: a button index or a local path, or nothing for "dismissed".
  std::deque<std::optional<int>> alertAnswers;
  std::deque<std::optional<QString>> fileAnswers;

 private:
  template <typename Value>
  static std::optional<Value> next(std::deque<std::optional<Value>>& script) {
    if (script.empty()) return std::nullopt;
    std::optional<Value> value = script.front();
    script.pop_front();
    return value;
  }
};

}  // namespace ruvo::test
