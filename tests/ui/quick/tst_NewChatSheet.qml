import QtQuick
import QtTest
import Ruvo.Conversation

// The new-chat sheet by keyboard: Return is the default action of each mode, Escape closes,
// "Connect" waits for a link.
Item {
    id: root
    width: 800
    height: 760

    Component {
        id: sheetComponent
        NewChatSheet {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "NewChatSheet"
        when: windowShown

        function openSheet(properties) {
            const sheet = createTemporaryObject(sheetComponent, root, properties)
            tryCompare(sheet, "opened", true)
            return sheet
        }
        function spyOn(target, signalName) {
            return createTemporaryObject(spyComponent, root,
                                         { target: target, signalName: signalName })
        }
        function child(sheet, name) {
            const found = findChild(sheet.contentItem, name)
            verify(found !== null, name)
            return found
        }

        function test_returnCreatesTheInviteShowsItsCardAndThenCloses() {
            const sheet = openSheet({ mode: "create" })
            const created = spyOn(sheet, "created")
            keyClick("Z")
            keyClick("o")
            keyClick(Qt.Key_Return)

            compare(created.count, 1)
            const id = created.signalArguments[0][0]
            compare(fixture.contactName(id), "Zo")
            compare(fixture.contactState(id), "invited")
            const card = child(sheet, "inviteCard")
            verify(card.visible)
            verify(child(sheet, "inviteQrCode").text.startsWith("ruvo://invite#"))
            // Seven days on the dot (the virtual clock stands on a whole second).
            const expiry = child(sheet, "inviteExpiryLabel").text
            verify(expiry.startsWith("Expires next week ("), expiry)
            verify(!child(sheet, "createInviteButton").visible)

            // Now Return is "Done": the sheet closes and nothing more is made.
            keyClick(Qt.Key_Return)
            tryCompare(sheet, "visible", false)
            compare(created.count, 1)
        }

        function test_theChosenLifetimeGoesIntoTheInvite() {
            const sheet = openSheet({ mode: "create" })
            const created = spyOn(sheet, "created")
            mouseClick(child(sheet, "lifetime3600"))
            mouseClick(child(sheet, "createInviteButton"))
            compare(created.count, 1)
            const expiry = child(sheet, "inviteExpiryLabel").text
            verify(expiry.startsWith("Expires in 1 hour ("), expiry)
        }

        function test_connectWaitsForAnyCharacterAndBlanksAreNoLink() {
            const sheet = openSheet({ mode: "accept" })
            const connect = child(sheet, "connectButton")
            compare(child(sheet, "inviteLinkField").activeFocus, true)
            compare(connect.enabled, false)
            keyClick(Qt.Key_Return)
            compare(child(sheet, "newChatError").visible, false)

            keyClick(Qt.Key_Space)
            compare(connect.enabled, true)
            keyClick(Qt.Key_Return)
            compare(child(sheet, "newChatError").text,
                    "That doesn't look like a valid invite link.")
            verify(sheet.visible)
        }

        // Tab leaves the link field for the name field and types nothing into the link.
        function test_tabMovesFromTheLinkToTheName() {
            const sheet = openSheet({ mode: "accept" })
            const link = child(sheet, "inviteLinkField")
            compare(link.activeFocus, true)
            keyClick("r")
            keyClick(Qt.Key_Tab)
            compare(link.text, "r")
            compare(child(sheet, "acceptLabelField").activeFocus, true)
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            compare(link.activeFocus, true)
            compare(link.text, "r")
        }

        function test_returnConnectsTheHandedOverLinkAndCloses() {
            const link = fixture.foreignInviteLink()
            const sheet = openSheet({ mode: "accept", initialLink: link })
            const created = spyOn(sheet, "created")
            compare(child(sheet, "inviteLinkField").text, link)
            keyClick(Qt.Key_Return)

            compare(created.count, 1)
            compare(fixture.contactState(created.signalArguments[0][0]), "connecting")
            tryCompare(sheet, "visible", false)
        }

        function test_escapeClosesWithoutMakingAnything() {
            const sheet = openSheet({ mode: "create" })
            const created = spyOn(sheet, "created")
            const closed = spyOn(sheet, "closed")
            keyClick(Qt.Key_Escape)
            tryCompare(closed, "count", 1)
            compare(created.count, 0)
        }
    }
}
