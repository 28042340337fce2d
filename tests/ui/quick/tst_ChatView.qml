import QtQuick
import QtQuick.Controls
import QtTest
import Ruvo.Common
import Ruvo.Conversation

// The chat screen over the fixture's messenger: the composer's keys and enabled states, the
// header's texts, a hostile message body drawn as the characters it holds and a message this
// version cannot show.
TestCase {
    id: testCase
    name: "ChatView"
    when: windowShown
    visible: true
    width: 700
    height: 560

    Component {
        id: chatComponent
        ChatView {
            anchors.fill: parent
        }
    }

    function cleanup() {
        fixture.removeAllChats()
    }

    function openChat(id) {
        const view = createTemporaryObject(chatComponent, testCase, {contactId: id})
        verify(view)
        return view
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    function test_returnSendsShiftReturnBreaksTheLineAndCtrlReturnSends() {
        const ana = fixture.addSendableContact("Ana")
        const view = openChat(ana)
        const field = findChild(view, "composerField")
        const send = findChild(view, "sendButton")
        verify(field.enabled)
        verify(!send.enabled)

        typeInto(field, "one")
        verify(send.enabled)
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        typeInto(field, "two")
        compare(field.text, "one\ntwo")
        keyClick(Qt.Key_Return)
        compare(field.text, "")
        compare(fixture.messageBodies(ana), ["one\ntwo"])

        typeInto(field, "three")
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(field.text, "")
        compare(fixture.messageBodies(ana), ["one\ntwo", "three"])

        // Blanks only: the button stays off, Ctrl+Return does nothing, Return clears.
        typeInto(field, "   ")
        verify(!send.enabled)
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(field.text, "   ")
        keyClick(Qt.Key_Return)
        compare(field.text, "")
        compare(fixture.messageBodies(ana).length, 2)
        tryVerify(() => findChild(view, "chatMessages").count === 2)
    }

    // A message field is not a code editor: Tab and Shift+Tab move the focus and type nothing.
    function test_tabMovesTheFocusOutOfTheMessageField() {
        const ana = fixture.addSendableContact("Ana")
        const view = openChat(ana)
        const field = findChild(view, "composerField")
        typeInto(field, "hi")
        keyClick(Qt.Key_Tab)
        compare(field.text, "hi")
        verify(!field.activeFocus)
        field.forceActiveFocus()
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        compare(field.text, "hi")
        verify(!field.activeFocus)
    }

    function test_aChatThatCannotSendSaysWhyAndTakesNoInput() {
        const ana = fixture.addContact("Ana")
        const view = openChat(ana)
        compare(findChild(view, "chatTitle").text, "Ana")
        compare(findChild(view, "chatSubtitle").text, "End-to-end encrypted · not verified")
        verify(!findChild(view, "composerField").enabled)
        verify(!findChild(view, "attachButton").enabled)
        verify(!findChild(view, "verifyButton").visible)
    }

    function test_anInvitationShowsItsPanelInsteadOfTheMessages() {
        const invite = fixture.addInvitation("Bo")
        const view = openChat(invite)
        compare(findChild(view, "chatSubtitle").text, "Waiting for invite")
        tryVerify(() => findChild(view, "invitationPanel") !== null)
        verify(!findChild(view, "chatMessages").visible)
        verify(!findChild(view, "composer").visible)
    }

    function test_aHostileBodyIsShownAsTheCharactersItHolds() {
        const ana = fixture.addSendableContact("Ana")
        const hostile = "<b>Eve</b><img src=\"http://127.0.0.1:9/x.png\">"
        fixture.receiveText(ana, hostile)
        const view = openChat(ana)
        tryVerify(() => findChild(view, "chatMessage") !== null)
        const body = findChild(view, "chatMessage")
        compare(body.text, hostile)
        compare(body.textFormat, TextEdit.PlainText)
        compare(body.length, hostile.length)
    }

    function test_aMessageThisVersionCannotShowSaysWhereUpdatesComeFrom() {
        const ana = fixture.addSendableContact("Ana")
        fixture.receiveUnsupported(ana)
        const view = openChat(ana)
        tryVerify(() => findChild(view, "unsupportedNotice") !== null)
        compare(findChild(view, "unsupportedText").text,
                "This message needs a newer version of Ruvo.")
        // The fixture's app names no update feed: no check to offer, and it says why.
        verify(!findChild(view, "checkForUpdatesButton").visible)
        const note = findChild(view, "updatesNote")
        verify(note.visible)
        compare(note.text, "Updates to Ruvo come from your package manager.")
    }
}
