#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>

namespace ruvo::test {

// How a later launch of the unmodified `ruvo` binary ended.
struct SecondLaunch {
  int exitCode = -1;  // -1 when it crashed
  qint64 took = 0;    // milliseconds from start to end
};

// Takes arguments; runs the `ruvo` binary in this session (same home, bus and display) while this
// process's app keeps answering, and returns how it ended. Throws when it does not end within
// `patience` (it is killed then).
SecondLaunch launchRuvo(const QStringList& arguments,
                        std::chrono::milliseconds patience = std::chrono::seconds(30));

// Takes a folder; returns every file below it (hidden ones too) with its last change, to show
// that something left the folder alone.
std::map<QString, QDateTime> filesBelow(const QString& folder);

}  // namespace ruvo::test
