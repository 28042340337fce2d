#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

namespace ruvo::test {

// The window tests' desktop around the app: its keyring (the session's Secret Service, the
// default collection unlocked with the test password by run-window-test.sh) and the X server,
// reached with the desktop's own tools. Every wait keeps the app's event loop running, since the
// app runs in the test's process. Failures throw std::runtime_error.
namespace DesktopSession {

// The password of the test keyring's login collection.
inline constexpr const char* keyringPassword = "ruvo-headless-password";

// Takes nothing; waits until the keyring's default collection exists and is unlocked (the
// daemon answers before it has unlocked it), then locks it, as a locked session leaves it.
void lockKeyring();
// Takes nothing; returns whether the default collection is locked now.
bool keyringLocked();
// Takes a window title and a patience; waits for a visible X window with that title and returns
// its id.
QString waitForWindow(const QString& title, std::chrono::milliseconds patience);
// Takes an X window id and a text; activates the window and types the text, then Return.
void typeInto(const QString& window, const QString& text);
// Takes a path; saves the whole X screen there as PNG (windows of other programs included).
void shootScreen(const QString& path);
// Takes a program and its arguments; runs it to its end and returns its standard output.
QString run(const QString& program, const QStringList& arguments);

}  // namespace DesktopSession

}  // namespace ruvo::test
