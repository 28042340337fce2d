import QtQuick
import QtTest
import Ruvo.Conversation

// The security-code sheet offscreen: the grid and the QR code, Return marks the contact verified
// and closes only while "Mark as Verified" is shown, and a scanned code shows its result while the
// sheet stays open (a mismatch takes the mark away).
Item {
    id: root
    width: 800
    height: 800

    readonly property string code:
        "11111 22222 33333 44444 55555 66666 77777 88888 99999 00000 12345 67890"

    Component {
        id: sheetComponent
        VerifySheet {}
    }

    TestCase {
        name: "VerifySheet"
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
        function contactWithCode(name) {
            const id = fixture.addContact(name)
            fixture.setSafetyCode(id, root.code)
            return id
        }

        function test_returnMarksVerifiedAndClosesOnlyWhileUnverified() {
            const id = contactWithCode("Ana")
            let sheet = openSheet(id)
            compare(child(sheet.contentItem, "verifyTitle").text, "Security code with Ana")
            compare(child(sheet.contentItem, "safetyCodeText").text,
                    "11111   22222   33333   44444\n55555   66666   77777   88888\n"
                    + "99999   00000   12345   67890")
            const qr = child(sheet.contentItem, "verifyQrCode")
            compare(qr.text, "ruvo-verify:" + root.code.replace(/ /g, ""))
            verify(qr.hasCode)
            verify(!child(sheet.contentItem, "verifyResult").visible)
            verify(!child(sheet.contentItem, "verifyClearButton").visible)

            keyClick(Qt.Key_Return)
            tryCompare(sheet, "visible", false)
            verify(fixture.isVerified(id))

            // Verified: Return does nothing, and clearing keeps the sheet open.
            sheet = openSheet(id)
            verify(!child(sheet.contentItem, "verifyMarkButton").visible)
            keyClick(Qt.Key_Return)
            wait(0)
            verify(sheet.opened)
            mouseClick(child(sheet.contentItem, "verifyClearButton"))
            tryCompare(child(sheet.contentItem, "verifyMarkButton"), "visible", true)
            verify(sheet.opened)
            verify(!fixture.isVerified(id))
        }

        function test_aScannedCodeShowsItsResultAndAMismatchTakesTheMarkAway() {
            const id = contactWithCode("Bo")
            const sheet = openSheet(id)
            const qrText = "ruvo-verify:" + root.code.replace(/ /g, "")

            mouseClick(child(sheet.contentItem, "verifyScanButton"))
            let scanner = child(sheet.contentItem, "verifyScannerSlot").item
            tryCompare(scanner, "opened", true)
            compare(scanner.title, "Scan Bo's security code")
            scanner.model.importImage(fixture.qrCodeImage(qrText, "bo.png"))
            // Closed, and then made no more.
            tryVerify(() => child(sheet.contentItem, "verifyScannerSlot").item === null)
            tryCompare(child(sheet.contentItem, "verifyResultText"), "text",
                       "Codes match. Marked as verified.")
            verify(sheet.opened)
            verify(fixture.isVerified(id))
            verify(child(sheet.contentItem, "verifyClearButton").visible)

            mouseClick(child(sheet.contentItem, "verifyScanButton"))
            tryVerify(() => child(sheet.contentItem, "verifyScannerSlot").item !== null)
            scanner = child(sheet.contentItem, "verifyScannerSlot").item
            tryCompare(scanner, "opened", true)
            // An invite link is not a verification code: the scanner stays open.
            scanner.model.importImage(fixture.qrCodeImage("ruvo://invite", "invite.png"))
            tryCompare(child(scanner.contentItem, "scannerMessage"), "text",
                       "That QR code isn't the one we're looking for.")
            scanner.model.importImage(fixture.qrCodeImage(qrText.replace("67890", "67891"),
                                                          "other.png"))
            // Closed, and then made no more.
            tryVerify(() => child(sheet.contentItem, "verifyScannerSlot").item === null)
            tryCompare(child(sheet.contentItem, "verifyResultText"), "text",
                       "Codes don't match! Someone may have swapped the invite. Don't trust this "
                       + "chat; delete it and connect again in person.")
            verify(!fixture.isVerified(id))
            tryCompare(child(sheet.contentItem, "verifyMarkButton"), "visible", true)
        }

        function test_withoutASafetyCodeThereIsNoGridButMarkingStays() {
            const sheet = openSheet(fixture.addContact("Cy"))
            verify(!child(sheet.contentItem, "safetyCodeGrid").visible)
            verify(!child(sheet.contentItem, "verifyQrCode").parent.visible)
            verify(child(sheet.contentItem, "verifyMarkButton").enabled)
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
        }
    }
}
