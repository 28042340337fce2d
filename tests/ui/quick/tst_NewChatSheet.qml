import QtQuick
import QtQuick.Controls
import QtTest
import Ruvo.Common
import Ruvo.Conversation

// The new-chat sheet as the app opens it, from the "New Chat" menu of the main window's content
// or for a link the desktop hands over, by keyboard: Return is the default action of each mode,
// Escape closes, "Connect" waits for a link.
TestCase {
    id: testCase
    name: "NewChatSheet"
    when: windowShown
    // A test case is hidden by default; the screen must show to take clicks and keys.
    visible: true
    width: 900
    height: 760

    Component {
        id: contentComponent
        ContentView {
            anchors.fill: parent
        }
    }

    function init() {
        fixture.setHasChosenPrivacy(true)
    }

    function cleanup() {
        fixture.removeAllChats()
        AppContext.router.selectedContact = ""
    }

    // Takes the menu entry's objectName ("createInviteLinkItem", "useInviteLinkItem", or none
    // for a link handed over); opens the sheet as the app does and returns the view.
    function openSheet(menuItem) {
        const view = createTemporaryObject(contentComponent, testCase)
        verify(view)
        if (menuItem) {
            mouseClick(findChild(view, "newChatButton"))
            tryCompare(findChild(view, "newChatMenu"), "opened", true)
            mouseClick(findChild(view, menuItem))
        }
        tryCompare(findChild(view, "newChatSheet"), "opened", true)
        tryVerify(() => findChild(view, "newChatContent") !== null)
        return view
    }
    function child(view, name) {
        const found = findChild(findChild(view, "newChatSheet").contentItem, name)
        verify(found !== null, name)
        return found
    }

    function test_returnCreatesTheInviteShowsItsCardAndThenCloses() {
        const view = openSheet("createInviteLinkItem")
        const sheet = findChild(view, "newChatSheet")
        tryCompare(child(view, "inviteLabelField"), "activeFocus", true)
        keyClick("Z")
        keyClick("o")
        keyClick(Qt.Key_Return)

        // The new chat is the selection.
        const id = AppContext.router.selectedContact
        verify(id !== "")
        compare(fixture.contactName(id), "Zo")
        compare(fixture.contactState(id), "invited")
        const card = child(view, "inviteCard")
        verify(card.visible)
        verify(child(view, "inviteQrCode").text.startsWith("ruvo://invite#"))
        // Seven days on the dot (the virtual clock stands on a whole second).
        const expiry = child(view, "inviteExpiryLabel").text
        verify(expiry.startsWith("Expires next week ("), expiry)
        verify(!child(view, "createInviteButton").visible)

        // Now Return is "Done": the sheet closes and nothing more is made.
        keyClick(Qt.Key_Return)
        tryCompare(sheet, "opened", false)
        compare(findChild(view, "mainWindowModel").newChatMode, MainWindowModel.None)
        compare(AppContext.router.selectedContact, id)
    }

    function test_theChosenLifetimeGoesIntoTheInvite() {
        const view = openSheet("createInviteLinkItem")
        mouseClick(child(view, "lifetime3600"))
        mouseClick(child(view, "createInviteButton"))
        verify(AppContext.router.selectedContact !== "")
        const expiry = child(view, "inviteExpiryLabel").text
        verify(expiry.startsWith("Expires in 1 hour ("), expiry)
    }

    function test_connectWaitsForAnyCharacterAndBlanksAreNoLink() {
        const view = openSheet("useInviteLinkItem")
        const connect = child(view, "connectButton")
        tryCompare(child(view, "inviteLinkField"), "activeFocus", true)
        compare(connect.enabled, false)
        keyClick(Qt.Key_Return)
        compare(child(view, "newChatError").visible, false)

        keyClick(Qt.Key_Space)
        compare(connect.enabled, true)
        keyClick(Qt.Key_Return)
        compare(child(view, "newChatError").text, "That doesn't look like a valid invite link.")
        verify(findChild(view, "newChatSheet").opened)
    }

    // Tab leaves the link field for the name field and types nothing into the link.
    function test_tabMovesFromTheLinkToTheName() {
        const view = openSheet("useInviteLinkItem")
        const link = child(view, "inviteLinkField")
        tryCompare(link, "activeFocus", true)
        keyClick("r")
        keyClick(Qt.Key_Tab)
        compare(link.text, "r")
        compare(child(view, "acceptLabelField").activeFocus, true)
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        compare(link.activeFocus, true)
        compare(link.text, "r")
    }

    function test_returnConnectsTheHandedOverLinkAndCloses() {
        const link = fixture.foreignInviteLink()
        fixture.handOverLink(link)
        const view = openSheet()
        compare(child(view, "inviteLinkField").text, link)
        tryCompare(child(view, "inviteLinkField"), "activeFocus", true)
        keyClick(Qt.Key_Return)

        tryCompare(findChild(view, "newChatSheet"), "opened", false)
        const id = AppContext.router.selectedContact
        verify(id !== "")
        compare(fixture.contactState(id), "connecting")
    }

    function test_escapeClosesWithoutMakingAnything() {
        const view = openSheet("createInviteLinkItem")
        keyClick(Qt.Key_Escape)
        tryCompare(findChild(view, "newChatSheet"), "opened", false)
        compare(findChild(view, "mainWindowModel").newChatMode, MainWindowModel.None)
        compare(AppContext.router.selectedContact, "")
    }
}
