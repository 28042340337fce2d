import QtQuick
import QtTest
import Ruvo.Common
import Ruvo.Conversation

// The file bubble: texts by state (names from others shown as they are), the action button, the
// context menu only for a file that can be opened, and the in-app preview of plain text.
Item {
    id: root
    width: 800
    height: 700

    Component {
        id: bubbleComponent
        FileBubble {}
    }

    TestCase {
        name: "FileBubble"
        when: windowShown

        // The fixture is shared with the other screens' tests.
        function cleanup() {
            fixture.removeAllChats()
        }

        function child(bubble, name) {
            const found = findChild(bubble, name)
            verify(found !== null, name)
            return found
        }
        function show(contactId, messageId) {
            return createTemporaryObject(bubbleComponent, root,
                                         { contactId: contactId, messageId: messageId })
        }

        function test_aWaitingFileOffersDownloadAndNoMenu() {
            const contact = fixture.addContact("Ana")
            const name = "<b>Eve</b><img src=\"http://127.0.0.1:9/x.png\">.pdf"
            const id = fixture.addFileMessage(contact, name, "com.adobe.pdf", "%PDF-1.4", false,
                                              "waiting")
            const bubble = show(contact, id)
            compare(child(bubble, "fileName").text, name)
            compare(child(bubble, "fileStatus").text, "8 bytes · Not downloaded yet")
            compare(child(bubble, "fileAction").text, "Download")
            verify(child(bubble, "fileAction").visible)
            verify(!child(bubble, "fileThumbnail").visible)
            verify(!child(bubble, "fileProgress").visible)

            mouseClick(bubble, 10, 10, Qt.RightButton)
            wait(0)
            verify(!child(bubble, "fileContextMenu").visible)
        }

        function test_anAvailableTextOpensInTheAppsOwnPreview() {
            const contact = fixture.addContact("Bo")
            const content = "<i>minutes</i> of the meeting"
            const id = fixture.addFileMessage(contact, "notes.txt", "text/plain", content, false,
                                              "available")
            const bubble = show(contact, id)
            compare(child(bubble, "fileStatus").text, "29 bytes")
            compare(child(bubble, "fileAction").text, "Open")

            mouseClick(bubble, 10, 10, Qt.RightButton)
            tryCompare(child(bubble, "fileContextMenu"), "opened", true)
            const menu = child(bubble, "fileContextMenu")
            compare(menu.itemAt(0).text, "Open")
            compare(menu.itemAt(1).text, "Save As…")
            menu.close()
            tryCompare(menu, "visible", false)

            mouseClick(child(bubble, "fileAction"))
            const preview = child(bubble, "filePreview")
            tryCompare(preview, "opened", true)
            compare(preview.title, "notes.txt")
            compare(child(bubble, "filePreviewText").text, content)
            keyClick(Qt.Key_Escape)
            tryCompare(preview, "visible", false)
            compare(fixture.fileState(id), "available")
        }
    }
}
