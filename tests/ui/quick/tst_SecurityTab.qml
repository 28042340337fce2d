import QtQuick
import QtTest
import Ruvo.Common
import Ruvo.Settings

// The security tab and its owner confirmation from the keyboard: a passphrase is taken only when
// typed twice alike (Return in the fields saves nothing), turning it off waits for the
// passphrase, Escape closes the confirmation without acting, and without app lock a computer
// that cannot confirm says so.
Item {
    id: stage
    width: 560
    height: 480

    TestCase {
        id: test
        name: "SecurityTab"
        when: windowShown
        width: 560
        height: 480

        Component {
            id: securityTab
            SecurityTab {
                width: 560
                height: 480
            }
        }

        function type(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        function sheetParts(tab) {
            const sheet = findChild(tab, "confirmOwnerSheet")
            return {
                sheet: sheet,
                field: findChild(sheet.contentItem, "confirmOwnerField"),
                error: findChild(sheet.contentItem, "confirmOwnerError"),
                proceed: findChild(sheet.contentItem, "confirmOwnerContinue")
            }
        }

        function test_aPassphraseTypedTwiceTurnsTheLockOnAndOnlyTheOwnerTurnsItOff() {
            const tab = createTemporaryObject(securityTab, stage)
            const fresh = findChild(tab, "newPassphraseField")
            const again = findChild(tab, "confirmPassphraseField")
            const save = findChild(tab, "savePassphraseButton")
            const message = findChild(tab, "securityMessage")
            compare(save.text, "Turn On App Lock")
            verify(!save.enabled)

            fresh.forceActiveFocus()
            type("12345678")
            verify(!save.enabled, "a passphrase typed once could be saved")
            again.forceActiveFocus()
            type("1234567")
            verify(!save.enabled, "seven characters could be saved")
            type("8")
            verify(save.enabled)
            keyClick(Qt.Key_Return)
            verify(!findChild(tab, "passphraseProgress").visible, "Return saved")

            mouseClick(save)
            tryCompare(message, "text", "Passphrase saved.", 20000)
            verify(AppContext.appLock.hasPassphrase)
            compare(fresh.text, "")
            compare(again.text, "")

            // Escape closes the confirmation and nothing happens.
            mouseClick(findChild(tab, "turnOffLockButton"))
            let parts = sheetParts(tab)
            tryVerify(() => parts.sheet.opened, 5000, "no confirmation before turning off")
            compare(parts.sheet.title, "Turn off app lock?")
            verify(!parts.proceed.enabled)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !parts.sheet.visible, 5000, "Escape did not close the confirmation")
            fixture.advanceClock(1000)
            verify(AppContext.appLock.hasPassphrase)

            mouseClick(findChild(tab, "turnOffLockButton"))
            tryVerify(() => parts.sheet.opened && parts.field.activeFocus, 5000)
            compare(parts.field.text, "", "the last attempt's text came back")
            type("12345678")
            keyClick(Qt.Key_Return)
            tryVerify(() => !parts.sheet.visible, 20000, "the right passphrase did not confirm")
            verify(AppContext.appLock.hasPassphrase, "acted before the confirmation's delay")
            fixture.advanceClock(350)
            tryCompare(message, "text", "App lock is off.", 20000)
            verify(!AppContext.appLock.hasPassphrase)
            compare(save.text, "Turn On App Lock")
        }

        function test_withoutAppLockAComputerThatCannotConfirmSaysSo() {
            verify(!AppContext.appLock.hasPassphrase)
            const tab = createTemporaryObject(securityTab, stage)
            const sheet = findChild(tab, "confirmOwnerSheet")
            // The backup tab's path, reached here through the same sheet.
            sheet.action = ConfirmOwnerModel.EraseEverything
            sheet.shown = true
            const parts = sheetParts(tab)
            tryVerify(() => parts.sheet.opened && parts.field.activeFocus, 5000)
            compare(findChild(parts.sheet.contentItem, "confirmOwnerPrompt").text,
                    "Confirm it's you with your account password.")
            verify(!parts.proceed.enabled, "Continue without a password")
            type("hunter22")
            verify(parts.proceed.enabled)
            keyClick(Qt.Key_Return)
            tryCompare(parts.error, "text", "This computer can't confirm it's you. Turn on app lock in Settings \u25B8 Security to confirm with your passphrase.", 20000)
            verify(parts.error.visible)
            verify(parts.sheet.opened, "the sheet closed as if confirmed")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !parts.sheet.visible, 5000)
        }
    }
}
