import QtQuick
import QtQuick.Controls
import QtTest
import Ruvo.Common
import Ruvo.Conversation

// The reminder after a restore of a backup whose computer had an app lock: shown over the chats,
// Return opens the settings and leaves it, "Not Now" closes it for good.
TestCase {
    id: testCase
    name: "RestoredLockReminder"
    when: windowShown
    visible: true
    width: 900
    height: 620

    Component {
        id: contentComponent
        ContentView {
            anchors.fill: parent
        }
    }
    SignalSpy {
        id: settingsRequests
        target: AppContext.router
        signalName: "settingsWindowRequested"
    }

    function init() {
        fixture.removePassphrase()
        fixture.setHasChosenPrivacy(true)
        fixture.setDefaultsFlag("backupHadAppLock", true)
        fixture.setDefaultsFlag("backupHadTouchID", false)
        settingsRequests.clear()
    }

    function test_returnOpensTheSettingsAndNotNowClosesTheReminderForGood() {
        const view = createTemporaryObject(contentComponent, testCase)
        const sheet = findChild(view, "restoreReminderSheet")
        tryCompare(sheet, "opened", true)
        compare(findChild(view, "reminderTitle").text, "Your chats are back")
        compare(findChild(view, "reminderText").text,
                "Your app lock passphrase wasn't part of the backup. Set it again in Settings ▸ Security.")

        keyClick(Qt.Key_Return)
        compare(settingsRequests.count, 1)
        verify(sheet.opened)
        verify(fixture.hasDefault("backupHadAppLock"))

        mouseClick(findChild(view, "reminderNotNow"))
        tryCompare(sheet, "opened", false)
        compare(settingsRequests.count, 1)
        verify(!fixture.hasDefault("backupHadAppLock"))
        verify(!fixture.hasDefault("backupHadTouchID"))
    }

    function test_openSettingsOpensThemAndClosesTheReminder() {
        const view = createTemporaryObject(contentComponent, testCase)
        const sheet = findChild(view, "restoreReminderSheet")
        tryCompare(sheet, "opened", true)
        mouseClick(findChild(view, "reminderOpenSettings"))
        compare(settingsRequests.count, 1)
        tryCompare(sheet, "opened", false)
        verify(!fixture.hasDefault("backupHadAppLock"))
    }
}
