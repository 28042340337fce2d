import QtQuick
import QtTest
import Ruvo.Conversation

// The invite card's texts, its QR code or the note that the link is too long for one, and the
// copy button's "Copied" for 2 seconds of virtual time.
Item {
    id: root
    width: 600
    height: 600

    Component {
        id: cardComponent
        InviteCard {}
    }

    TestCase {
        name: "InviteCard"
        when: windowShown

        readonly property string link: "ruvo://invite#AQIDBAUGBwgJCgsMDQ4PEA"

        function child(card, name) {
            const found = findChild(card, name)
            verify(found !== null, name)
            return found
        }

        function test_showsTheLinkAsAQrCodeWithItsExpiry() {
            const expiry = new Date(fixture.now().getTime() + (6 * 24 + 5) * 3600 * 1000)
            const card = createTemporaryObject(cardComponent, root,
                                               { link: link, expiresAt: expiry })
            compare(child(card, "inviteCardTitle").text, "Share this one-time invite")
            compare(child(card, "inviteCardExplanation").text,
                    "Show the QR code in person, or send the link over a channel you trust. "
                    + "It works once: after someone connects, it's destroyed.")
            const code = child(card, "inviteQrCode")
            compare(code.text, link)
            verify(code.visible)
            compare(code.width, 260)
            compare(code.height, 260)
            verify(!child(card, "inviteTooLongLabel").visible)
            const expiryLabel = child(card, "inviteExpiryLabel")
            verify(expiryLabel.visible)
            verify(expiryLabel.text.startsWith("Expires in 6 days ("), expiryLabel.text)
        }

        function test_withoutAnExpiryThereIsNoExpiryLine() {
            const card = createTemporaryObject(cardComponent, root, { link: link })
            verify(!child(card, "inviteExpiryLabel").visible)
            verify(child(card, "inviteQrCode").visible)
        }

        function test_aLinkTooLongForAQrCodeSaysSo() {
            const card = createTemporaryObject(cardComponent, root,
                                               { link: "ruvo://invite#" + "A".repeat(2940) })
            verify(!child(card, "inviteQrCode").visible)
            const note = child(card, "inviteTooLongLabel")
            verify(note.visible)
            compare(note.text, "Invite is too long for a QR code. Use the link instead.")
        }

        function test_copyReadsCopiedForTwoSeconds() {
            const card = createTemporaryObject(cardComponent, root, { link: link })
            const copy = child(card, "copyLinkButton")
            compare(copy.text, "Copy Link")
            mouseClick(copy)
            compare(copy.text, "Copied")
            fixture.advanceClock(1999)
            compare(copy.text, "Copied")
            fixture.advanceClock(1)
            compare(copy.text, "Copy Link")
        }
    }
}
