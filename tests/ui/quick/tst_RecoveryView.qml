import QtQuick
import QtTest
import Ruvo.App

// The recovery screen: Return tries again; the fresh-start confirmation, cancelled, touches no
// file; the buttons shown follow the problem.
// TestCase itself is invisible: the screens under test are made in the item around it.
Item {
    id: stage
    width: 800
    height: 600

    TestCase {
        id: test
        name: "RecoveryView"
        when: windowShown
        width: 800
        height: 600

        Component {
            id: recoveryComponent
            RecoveryView {
                width: 800
                height: 600
            }
        }
        Component {
            id: spyComponent
            SignalSpy {}
        }

        // Searches items, popups and their parts by objectName.
        function named(root, name) {
            if (!root)
                return null
            if (root.objectName === name)
                return root
            const parts = []
            if (root.data)
                for (let i = 0; i < root.data.length; ++i) parts.push(root.data[i])
            else if (root.children)
                for (let i = 0; i < root.children.length; ++i) parts.push(root.children[i])
            for (const part of ["contentItem", "header", "footer"])
                if (root[part])
                    parts.push(root[part])
            for (const part of parts) {
                const found = named(part, name)
                if (found)
                    return found
            }
            return null
        }

        function test_returnTriesAgain() {
            const model = fixture.recoveryModel("storageKey")
            const view = createTemporaryObject(recoveryComponent, stage, { model: model })
            const problems = createTemporaryObject(spyComponent, test,
                                                   { target: model, signalName: "problemChanged" })
            tryVerify(() => view.activeFocus)
            verify(named(view, "startFreshButton").visible)
            verify(!named(view, "copyDetailsButton").visible)
            verify(!named(view, "showBackupButton").visible)
            compare(named(view, "recoveryDetails").text,
                    "Ruvo's storage key is missing from your keyring.")
            keyClick(Qt.Key_Return)
            // Cleared for the retry, then found again.
            tryCompare(problems, "count", 2)
        }

        function test_cancellingTheFreshStartTouchesNoFile() {
            const model = fixture.recoveryModel("storageKey")
            const before = fixture.recoveryFiles()
            const view = createTemporaryObject(recoveryComponent, stage, { model: model })
            const dialog = named(view, "freshStartDialog")
            mouseClick(named(view, "startFreshButton"))
            tryVerify(() => dialog.opened)
            compare(named(dialog, "freshStartMessage").text.indexOf("comes back to your keyring.") > 0,
                    true)
            mouseClick(named(dialog, "freshStartCancel"))
            tryVerify(() => !dialog.visible)
            verify(!model.confirmingFreshStart)
            compare(fixture.recoveryFiles(), before)

            // Escape is the dialog's cancel as well.
            mouseClick(named(view, "startFreshButton"))
            tryVerify(() => dialog.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            compare(fixture.recoveryFiles(), before)
        }

        function test_aDamagedStoreOffersItsDetailsAndBackup() {
            const model = fixture.recoveryModel("database")
            const view = createTemporaryObject(recoveryComponent, stage, { model: model })
            verify(named(view, "copyDetailsButton").visible)
            verify(named(view, "showBackupButton").visible)
            verify(!named(view, "startFreshButton").visible)
            compare(named(view, "recoveryTitle").text, "Ruvo couldn't open your messages")
            mouseClick(named(view, "copyDetailsButton"))
            compare(fixture.copiedTexts()[fixture.copiedTexts().length - 1],
                    named(view, "recoveryDetails").text)
        }
    }
}
