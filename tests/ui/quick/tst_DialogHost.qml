import QtQuick
import QtTest
import Ruvo.Common

// The window's host of the screens' alerts and file panels: titles and texts as plain text,
// buttons by click, Return for the default, Escape for the cancel button only, one at a time.
// TestCase itself is invisible: the screens under test are made in the item around it.
Item {
    id: stage
    width: 700
    height: 500

    DialogHost {
        id: host
        anchors.fill: parent
    }

    TestCase {
        id: test
        name: "DialogHost"
        when: windowShown
        width: 700
        height: 500

        function alertPart(name) {
            const dialog = findChild(host, "alertDialog")
            if (name === "alertDialog")
                return dialog
            if (name === "alertDialogTitle")
                return dialog.header
            if (name === "alertText")
                return findChild(dialog.contentItem, name)
            return findChild(dialog.footer, name)
        }

        function test_alertsShowPlainTextAndAnswerByButtonKeyOrEscape() {
            const hostile = "<b>Eve</b><img src=\"http://127.0.0.1:9/x.png\">"
            const first = fixture.answers()
            fixture.askAlert(hostile, "Remove " + hostile + "?", ["Cancel", "Remove"], 1, 0)
            const dialog = alertPart("alertDialog")
            tryVerify(() => dialog.opened)
            compare(alertPart("alertDialogTitle").text, hostile)
            compare(alertPart("alertDialogTitle").textFormat, Text.PlainText)
            compare(alertPart("alertText").text, "Remove " + hostile + "?")
            compare(alertPart("alertText").textFormat, Text.PlainText)
            compare(alertPart("alertButton1").text, "Remove")
            mouseClick(alertPart("alertButton1"))
            tryVerify(() => fixture.answers() === first + 1)
            compare(fixture.lastAnswer(), 1)
            tryVerify(() => !dialog.visible)

            // Two at once: the second waits for the first. Return takes the default, Escape the
            // cancel button.
            fixture.askAlert("One", "", ["OK"], 0, -1)
            fixture.askAlert("Two", "", ["Keep", "Discard"], 1, 0)
            tryVerify(() => dialog.opened)
            compare(alertPart("alertDialogTitle").text, "One")
            keyClick(Qt.Key_Escape)
            verify(dialog.visible, "Escape closed an alert without a cancel button")
            keyClick(Qt.Key_Return)
            tryVerify(() => fixture.answers() === first + 2)
            compare(fixture.lastAnswer(), 0)
            tryCompare(alertPart("alertDialogTitle"), "text", "Two")
            tryVerify(() => dialog.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => fixture.answers() === first + 3)
            compare(fixture.lastAnswer(), 0)
        }

        function test_aFilePanelAnswersWithThePathOrNothing() {
            const first = fixture.answers()
            const panel = findChild(host, "filePanel")
            fixture.askForFile()
            tryVerify(() => panel.visible)
            panel.reject()
            tryVerify(() => fixture.answers() === first + 1)
            compare(fixture.lastAnswer(), undefined)

            // The user picks a file: the panel opens on it, and "Open" takes it.
            panel.currentFolder = fixture.scratchFolder()
            panel.selectedFile = fixture.scratchFile("ruvo plan.txt")
            fixture.askForFile()
            tryVerify(() => panel.visible)
            panel.accept()
            tryVerify(() => fixture.answers() === first + 2)
            verify(fixture.lastAnswer().endsWith("/ruvo plan.txt"), fixture.lastAnswer())
        }
    }
}
