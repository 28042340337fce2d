import QtQuick
import QtTest
import Ruvo.Backup
import Ruvo.Common
import Ruvo.Conversation

// The first-run sheet: neither Escape nor a click outside closes it, on either page; "Back"
// returns to the choices; only a choice closes it, stored as chosen.
TestCase {
    id: test
    name: "WelcomeView"
    when: windowShown
    width: 900
    height: 760

    Component {
        id: sheetComponent
        WelcomeView {}
    }
    SettingsFace {
        id: settings
    }
    SignalSpy {
        id: chosen
        signalName: "chosen"
    }
    SignalSpy {
        id: sheetRequests
        target: AppContext.router
        signalName: "backupSheetRequested"
    }

    // A card is a button: focused, Return or Enter chooses it.
    function test_returnChoosesTheFocusedCard() {
        settings.hasChosenPrivacy = false
        const sheet = createTemporaryObject(sheetComponent, test)
        chosen.target = sheet
        chosen.clear()
        sheet.open()
        tryVerify(() => sheet.opened)
        const page = sheet.contentItem
        findChild(page, "maximumPrivacyCard").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        const danger = findChild(page, "welcomeDanger")
        tryVerify(() => danger.visible)
        mouseClick(findChild(page, "dangerBack"))
        tryVerify(() => findChild(page, "welcomeChoices").visible)

        findChild(page, "standardCard").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Enter)
        tryVerify(() => !sheet.visible)
        compare(chosen.count, 1)
        compare(settings.proxyMode, SettingsFace.Direct)
    }

    function test_onlyAChoiceClosesTheSheet() {
        settings.hasChosenPrivacy = false
        const sheet = createTemporaryObject(sheetComponent, test)
        chosen.target = sheet
        sheet.open()
        tryVerify(() => sheet.opened)
        const page = sheet.contentItem
        const choices = findChild(page, "welcomeChoices")
        const danger = findChild(page, "welcomeDanger")
        verify(choices.visible)

        keyClick(Qt.Key_Escape)
        mouseClick(test, 4, 4)
        verify(sheet.visible, "the sheet closed without a choice")

        // Only the first card carries the badge.
        verify(findChild(findChild(page, "maximumPrivacyCard"), "recommendedBadge").visible)
        verify(!findChild(findChild(page, "standardCard"), "recommendedBadge").visible)
        // "Restore from a Backup…" asks for the restore sheet and leaves this one and the
        // settings as they were.
        sheetRequests.clear()
        mouseClick(findChild(page, "restoreButton"))
        compare(sheetRequests.count, 1)
        compare(sheetRequests.signalArguments[0][0], Router.Restore)
        compare(BackupSession.sheet, BackupSession.Restore)
        BackupSession.close()
        verify(sheet.visible)
        verify(!settings.hasChosenPrivacy)

        mouseClick(findChild(page, "maximumPrivacyCard"))
        tryVerify(() => danger.visible)
        keyClick(Qt.Key_Escape)
        verify(sheet.visible)
        verify(!settings.hasChosenPrivacy, "something was stored before the answer")
        mouseClick(findChild(page, "dangerBack"))
        tryVerify(() => choices.visible)

        mouseClick(findChild(page, "standardCard"))
        tryVerify(() => !sheet.visible)
        compare(chosen.count, 1)
        verify(settings.hasChosenPrivacy)
        compare(settings.proxyMode, SettingsFace.Direct)
    }
}
