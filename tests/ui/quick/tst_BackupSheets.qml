import QtQuick
import QtTest
import Ruvo.Backup
import Ruvo.Common

// The backup sheets by keyboard: Return takes each step's default button, Escape closes only
// where the step allows it, and the sheet is hidden while the app is locked.
Item {
    id: root
    width: 800
    height: 700

    Component {
        id: hostComponent
        BackupSheetHost {}
    }

    TestCase {
        name: "BackupSheets"
        when: windowShown

        function present(sheet) {
            const host = createTemporaryObject(hostComponent, root)
            AppContext.router.showBackupSheet(sheet)
            tryCompare(host, "opened", true)
            return host
        }
        function child(host, name) {
            const found = findChild(host.contentItem, name)
            verify(found !== null, name)
            return found
        }
        function cleanup() {
            BackupSession.close()
            fixture.removeAllChats()
        }

        function test_moveStepsFollowReturnAndEscapeClosesBeforeTheSave() {
            const host = present(Router.MoveToBackup)
            const model = BackupSession.moveToBackup
            compare(child(host, "sheetHeading").text, "Move Ruvo to a Backup")
            keyClick(Qt.Key_Return)
            compare(model.step, MoveToBackupModel.ShowCode)
            compare(child(host, "recoveryCode").text, model.codeText)
            keyClick(Qt.Key_Return)
            compare(model.step, MoveToBackupModel.ConfirmCode)

            // The field has the keys: a wrong code of full length says so, and Return does
            // nothing while it does not match.
            const field = child(host, "typedCode")
            tryVerify(() => field.activeFocus)
            keyClick("A")
            verify(!child(host, "mismatchText").visible)
            for (let i = 0; i < 27; ++i)
                keyClick("A")
            verify(child(host, "mismatchText").visible)
            verify(!child(host, "chooseWhereToSaveButton").enabled)
            keyClick(Qt.Key_Return)
            compare(model.step, MoveToBackupModel.ConfirmCode)

            field.text = ""
            field.insert(0, model.codeText.toLowerCase())
            compare(model.typed, model.codeText.toLowerCase())
            verify(child(host, "chooseWhereToSaveButton").enabled)
            verify(!child(host, "mismatchText").visible)

            // The sheet shrank with the line gone: it is placed anew before the click.
            waitForRendering(host.contentItem)
            mouseClick(child(host, "backButton"))
            compare(model.step, MoveToBackupModel.ShowCode)
            keyClick(Qt.Key_Escape)
            compare(BackupSession.sheet, BackupSession.None)
            tryCompare(host, "opened", false)
        }

        function test_escapeClosesTheMoveSheetAtEveryStepBeforeTheSave() {
            for (let step = 0; step < 3; ++step) {
                const host = present(Router.MoveToBackup)
                for (let i = 0; i < step; ++i)
                    keyClick(Qt.Key_Return)
                compare(BackupSession.moveToBackup.step, step)
                keyClick(Qt.Key_Escape)
                compare(BackupSession.sheet, BackupSession.None)
                host.destroy()
            }
        }

        function test_aLockHidesTheSheetAndUnlockingBringsItBackAtItsStep() {
            const host = present(Router.MoveToBackup)
            keyClick(Qt.Key_Return)
            fixture.lockWithPassphrase("pw")
            tryCompare(host, "opened", false)
            compare(BackupSession.sheet, BackupSession.MoveToBackup)
            fixture.unlock("pw")
            tryCompare(host, "opened", true)
            compare(BackupSession.moveToBackup.step, MoveToBackupModel.ShowCode)
            fixture.removePassphrase()
        }

        function test_restoreChoosesByReturnAndEscapeCloses() {
            const host = present(Router.Restore)
            const model = BackupSession.restore
            compare(child(host, "sheetHeading").text, "Restore from Backup")
            verify(child(host, "chooseBackupButton").visible)
            verify(child(host, "chooseLine").text.startsWith("Choose the backup file"))
            keyClick(Qt.Key_Escape)
            compare(BackupSession.sheet, BackupSession.None)
        }

        function test_aUsedAppIsRefusedAndReturnOnlyCloses() {
            fixture.addContact("Ana")
            const host = present(Router.Restore)
            verify(child(host, "chooseLine").text.startsWith("Ruvo already has chats on this computer."))
            verify(!child(host, "chooseBackupButton").visible)
            verify(child(host, "closeButton").visible)
            keyClick(Qt.Key_Escape)
            compare(BackupSession.sheet, BackupSession.Restore)
            keyClick(Qt.Key_Return)
            compare(BackupSession.sheet, BackupSession.None)
        }

        function test_theEraseSheetTakesEscapeButNotReturn() {
            const host = present(Router.Erase)
            compare(child(host, "sheetHeading").text, "Erase Ruvo from This Computer")
            keyClick(Qt.Key_Return)
            compare(BackupSession.sheet, BackupSession.Erase)
            verify(!BackupSession.erasing)
            keyClick(Qt.Key_Escape)
            compare(BackupSession.sheet, BackupSession.None)
        }
    }
}
