import QtQuick
import QtTest
import Ruvo.Common
import Ruvo.Conversation

// The invitation panel: the card with "Cancel Invite" and its confirmation, and the expired view
// with "Remove".
Item {
    id: root
    width: 700
    height: 700

    Component {
        id: panelComponent
        InvitationPanel {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "InvitationPanel"
        when: windowShown

        function child(panel, name) {
            const found = findChild(panel, name)
            verify(found !== null, name)
            return found
        }
        function show(id) {
            AppContext.router.selectedContact = id
            return createTemporaryObject(panelComponent, root, { contactId: id })
        }

        function test_cancellingAsksFirstAndOnlyTheConfirmationRemoves() {
            const id = fixture.addInvitation("Ana")
            const panel = show(id)
            verify(child(panel, "inviteCard").visible)
            const dialog = child(panel, "cancelInviteDialog")

            mouseClick(child(panel, "cancelInviteButton"))
            tryCompare(dialog, "opened", true)
            compare(dialog.contentItem.objectName, "cancelInviteMessage")
            compare(dialog.contentItem.text,
                    "The link stops working right away, even if you've already sent it.")
            mouseClick(findChild(dialog.footer, "cancelInviteDialogCancel"))
            tryCompare(dialog, "visible", false)
            compare(fixture.contactState(id), "invited")
            compare(AppContext.router.selectedContact, id)

            mouseClick(child(panel, "cancelInviteButton"))
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog.footer, "cancelInviteConfirm"))
            compare(fixture.contactState(id), "")
            compare(AppContext.router.selectedContact, "")
        }

        function test_anExpiredInviteSaysSoAndRemoves() {
            const id = fixture.addInvitation("Bo")
            const panel = show(id)
            fixture.expireInvitations()
            tryVerify(() => child(panel, "inviteExpiredTitle").visible)
            compare(child(panel, "inviteExpiredTitle").text, "Invite expired")
            verify(child(panel, "inviteExpiredDescription").text.endsWith("connect with Bo."))
            verify(!child(panel, "cancelInviteButton").visible)

            mouseClick(child(panel, "removeInviteButton"))
            compare(fixture.contactState(id), "")
            compare(AppContext.router.selectedContact, "")
        }
    }
}
