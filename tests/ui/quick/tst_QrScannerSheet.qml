import QtQuick
import QtTest
import Ruvo.Common
import Ruvo.Conversation

// The QR scanner sheet offscreen, where there is no camera: it says so, scans images instead, an
// accepted code closes it, and Cancel or Escape close it. Over the new-chat sheet, opened as the
// app opens it, a scanned invite link fills the field without connecting, and any other code
// leaves it.
Item {
    id: root
    width: 800
    height: 760

    Component {
        id: scannerComponent
        QrScannerSheet {
            title: "Scan an invite"
        }
    }
    Component {
        id: contentComponent
        ContentView {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "QrScannerSheet"
        when: windowShown

        function child(parent, name) {
            const found = findChild(parent, name)
            verify(found !== null, name)
            return found
        }
        function openScanner(codeTest) {
            const sheet = createTemporaryObject(scannerComponent, root, { codeTest: codeTest })
            tryCompare(sheet, "opened", true)
            return sheet
        }

        function test_withoutACameraItSaysSoAndAnImageCodeThatIsAcceptedCloses() {
            const offered = []
            const sheet = openScanner(text => { offered.push(text); return text === "wanted" })
            tryCompare(child(sheet.contentItem, "cameraUnavailable"), "visible", true)
            compare(child(sheet.contentItem, "cameraUnavailableTitle").text, "Camera unavailable")
            compare(child(sheet.contentItem, "cameraUnavailableText").text,
                    "No camera is available to Ruvo, or it is in use. You can scan from an image.")
            verify(child(sheet.contentItem, "scanFromImageButton").enabled)
            verify(!child(sheet.contentItem, "scannerMessage").visible)

            sheet.model.importImage(fixture.qrCodeImage("other", "other.png"))
            tryCompare(child(sheet.contentItem, "scannerMessage"), "text",
                       "That QR code isn't the one we're looking for.")
            verify(child(sheet.contentItem, "scannerMessage").visible)
            verify(sheet.visible)

            sheet.model.importImage(fixture.qrCodeImage("wanted", "wanted.png"))
            tryCompare(sheet, "visible", false)
            compare(offered, ["other", "wanted"])
        }

        function test_cancelAndEscapeClose() {
            let sheet = openScanner(text => true)
            mouseClick(child(sheet.contentItem, "scannerCancelButton"))
            tryCompare(sheet, "visible", false)
            sheet = openScanner(text => true)
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
        }

        function test_aScannedInviteFillsTheLinkFieldAndOtherCodesDoNot() {
            fixture.setHasChosenPrivacy(true)
            const view = createTemporaryObject(contentComponent, root)
            mouseClick(child(view, "newChatButton"))
            tryCompare(child(view, "newChatMenu"), "opened", true)
            mouseClick(child(view, "useInviteLinkItem"))
            const newChat = child(view, "newChatSheet")
            tryCompare(newChat, "opened", true)
            tryVerify(() => findChild(newChat.contentItem, "inviteLinkField") !== null)
            const field = child(newChat.contentItem, "inviteLinkField")
            mouseClick(child(newChat.contentItem, "scanQrCodeButton"))
            const scanner = child(newChat.contentItem, "qrScannerSlot").item
            tryCompare(scanner, "opened", true)
            compare(scanner.title, "Scan an invite")

            scanner.model.importImage(fixture.qrCodeImage("https://example.com", "web.png"))
            tryCompare(child(scanner.contentItem, "scannerMessage"), "text",
                       "That QR code isn't the one we're looking for.")
            compare(field.text, "")

            const link = fixture.foreignInviteLink()
            scanner.model.importImage(fixture.qrCodeImage(link, "invite.png"))
            // The scanner closes and goes.
            tryCompare(child(newChat.contentItem, "qrScannerSlot"), "active", false)
            compare(field.text, link)
            // Not connected: the user reviews the link first.
            verify(newChat.visible)
            verify(child(newChat.contentItem, "connectButton").enabled)
        }
    }
}
