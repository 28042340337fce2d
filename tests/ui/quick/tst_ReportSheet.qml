import QtQuick
import QtTest
import Ruvo.Conversation

// The abuse report sheet offscreen: the messages offered with their check boxes, the text for
// someone who sent nothing, "Also block" on at first and disabled for the already blocked, and
// Cancel or Escape closing without blocking. (Writing the report opens the desktop's mail app:
// the window tests do that with a handler of their own.)
Item {
    id: root
    width: 800
    height: 800

    Component {
        id: sheetComponent
        ReportSheet {}
    }

    TestCase {
        name: "ReportSheet"
        when: windowShown

        function child(parent, name) {
            const found = findChild(parent, name)
            verify(found !== null, name)
            return found
        }
        function openSheet(id) {
            const sheet = createTemporaryObject(sheetComponent, root, { contactId: id })
            tryCompare(sheet, "opened", true)
            return sheet
        }

        function test_receivedMessagesAreOfferedAndTickingIncludesThem() {
            const id = fixture.addContact("Mallory")
            fixture.receiveText(id, "buy now")
            fixture.receiveText(id, "last chance")
            const sheet = openSheet(id)
            compare(child(sheet.contentItem, "reportTitle").text, "Report Mallory")
            verify(!child(sheet.contentItem, "reportNoMessages").visible)
            const first = child(sheet.contentItem, "reportMessage0")
            compare(child(sheet.contentItem, "reportMessageQuote").text, "buy now")
            verify(!first.checked)
            mouseClick(first)
            verify(first.checked)
            compare(sheet.model.data(sheet.model.index(0, 0), ReportModel.IncludedRole), true)

            const block = child(sheet.contentItem, "reportAlsoBlock")
            compare(block.text, "Also block Mallory")
            verify(block.checked)
            verify(block.enabled)
            verify(child(sheet.contentItem, "reportWrite").enabled)

            mouseClick(child(sheet.contentItem, "reportCancel"))
            tryCompare(sheet, "visible", false)
            compare(fixture.contactState(id), "connected")
        }

        function test_someoneWhoSentNothingAndIsBlockedAlready() {
            const id = fixture.addContact("Eve")
            fixture.setContactState(id, "blocked")
            const sheet = openSheet(id)
            const none = child(sheet.contentItem, "reportNoMessages")
            verify(none.visible)
            compare(none.text, "Eve hasn't sent you any messages.")
            verify(!child(sheet.contentItem, "reportMessages").visible)
            verify(!child(sheet.contentItem, "reportAlsoBlock").enabled)
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
        }
    }
}
