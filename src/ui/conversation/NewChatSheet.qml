import QtQuick
import QtQuick.Controls
import Ruvo.Common
import Ruvo.Conversation

// The sheet that starts a one-to-one chat, modal over the window: "create" makes a one-time
// invite and shows its card; "accept" takes someone's invite link and connects (NewChatContent).
// It opens itself when made; Return runs the default action, Escape closes it. `created` carries
// each new contact's id once; `closed` (the popup's own) comes when it has closed, after which its
// presenter may destroy it.
PlainDialog {
    id: sheet
    objectName: "newChatSheet"

    // "create" or "accept".
    property string mode: "create"
    // For "accept": the link to put into the field when the sheet appears.
    property string initialLink
    signal created(string contactId)

    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 0
    modal: true
    closePolicy: Popup.CloseOnEscape

    Component.onCompleted: open()
    onOpened: content.focusFirstField()

    contentItem: NewChatContent {
        id: content
        mode: sheet.mode
        initialLink: sheet.initialLink
        onCreated: contactId => sheet.created(contactId)
        onCloseRequested: sheet.close()
    }
}
