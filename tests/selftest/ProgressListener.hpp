#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <functional>

#include "selftest/TestProgress.hpp"

namespace ruvo::test {

// The writer of the test progress inside a test host: every test of the run as waiting when the
// program starts (disabled ones as conditional, filtered-out ones not at all), then running,
// passed or failed with its failure messages as GoogleTest reports them; a skipped test counts
// as conditional. Calls `changed` after each change (the host lets its window redraw there).
class ProgressListener : public ::testing::EmptyTestEventListener {
 public:
  explicit ProgressListener(TestProgress& progress, std::function<void()> changed = {});

  void OnTestProgramStart(const ::testing::UnitTest& unit) override;
  void OnTestStart(const ::testing::TestInfo& info) override;
  void OnTestPartResult(const ::testing::TestPartResult& result) override;
  void OnTestEnd(const ::testing::TestInfo& info) override;

  // Takes a test; returns the identity of its entry.
  static QString idOf(const ::testing::TestInfo& info);

 private:
  // Takes a test and a change; applies the change to its entry under the progress's lock.
  void change(const ::testing::TestInfo& info,
              const std::function<void(TestProgress::Entry&)>& apply);

  TestProgress& progress_;
  std::function<void()> changed_;
  const ::testing::TestInfo* current_ = nullptr;
};

}  // namespace ruvo::test
