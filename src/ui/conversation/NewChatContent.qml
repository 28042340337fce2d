import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation

// What the new-chat sheet shows: in "create" mode the form that makes a one-time invite, then its
// card; in "accept" mode the field for someone's invite link and "Connect". Return runs the mode's
// default action. `created` carries each new contact's id once; `closeRequested` asks the
// presenter to close the sheet. Made afresh each time the sheet is presented.
Item {
    id: content
    objectName: "newChatContent"

    // "create" or "accept".
    property string mode: "create"
    // For "accept": the link put into the field when the content appears.
    property string initialLink
    // The QR scanner is shown over the sheet.
    property bool scanning: false
    signal created(string contactId)
    signal closeRequested()

    // Takes nothing; runs what Return does in the current mode.
    function defaultAction() {
        if (newChat.mode === NewChatModel.Accept) {
            if (newChat.connectEnabled)
                newChat.connectInvite()
        } else if (newChat.created) {
            content.closeRequested()
        } else {
            newChat.create()
        }
    }
    // Takes nothing; puts the focus where the user types first.
    function focusFirstField() {
        if (newChat.mode === NewChatModel.Accept)
            linkField.forceActiveFocus()
        else
            labelField.forceActiveFocus()
    }

    implicitWidth: 480
    implicitHeight: column.implicitHeight + 48
    Keys.onReturnPressed: content.defaultAction()
    Keys.onEnterPressed: content.defaultAction()
    Component.onCompleted: newChat.prefill()

    NewChatModel {
        id: newChat
        mode: content.mode === "accept" ? NewChatModel.Accept : NewChatModel.Create
        initialLink: content.initialLink
        onContactCreated: contactId => content.created(contactId)
        onCloseRequested: content.closeRequested()
    }

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 18

        // Create, before the invitation exists.
        ColumnLayout {
            visible: newChat.mode === NewChatModel.Create && !newChat.created
            Layout.fillWidth: true
            spacing: 18

            Label {
                objectName: "newInviteTitle"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("New invite")
                textFormat: Text.PlainText
                font.bold: true
                font.pointSize: Qt.application.font.pointSize * 1.5
            }
            Label {
                objectName: "newInviteExplanation"
                Layout.fillWidth: true
                text: qsTr("Anyone with the link can start one chat with you. No phone number, email or username is involved.")
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                opacity: 0.7
            }
            TextField {
                id: labelField
                objectName: "inviteLabelField"
                Layout.fillWidth: true
                placeholderText: qsTr("Who is this for? (only you see this)")
                text: newChat.label
                onTextChanged: newChat.label = text
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Label {
                    objectName: "lifetimeTitle"
                    text: qsTr("Link works for")
                    textFormat: Text.PlainText
                }
                Row {
                    objectName: "lifetimePicker"
                    Repeater {
                        model: newChat.lifetimes
                        Button {
                            objectName: "lifetime" + modelData.seconds
                            text: modelData.label  // lint: app text
                            checkable: true
                            checked: newChat.lifetime === modelData.seconds
                            onClicked: newChat.lifetime = modelData.seconds
                        }
                    }
                }
            }
            Label {
                objectName: "lifetimeCaption"
                Layout.fillWidth: true
                text: qsTr("If nobody uses it in time, the invite's keys are destroyed and the link stops working.")
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pointSize: Qt.application.font.pointSize * 0.9
                opacity: 0.7
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Button {
                    objectName: "newChatCancelButton"
                    text: qsTr("Cancel")
                    onClicked: content.closeRequested()
                }
                Button {
                    objectName: "createInviteButton"
                    text: qsTr("Create Invite")
                    highlighted: true
                    onClicked: newChat.create()
                }
            }
        }

        // Create, once the invitation exists: its card.
        Loader {
            objectName: "createdInviteCard"
            active: newChat.mode === NewChatModel.Create && newChat.created
                    && newChat.connectedText === ""
            visible: active
            Layout.alignment: Qt.AlignHCenter
            sourceComponent: InviteCard {
                link: newChat.createdLink
                expiresAt: newChat.createdExpiry
            }
        }
        // Create, once someone used the invitation: the chat is connected.
        Label {
            objectName: "inviteConnectedText"
            visible: text !== ""
            Layout.fillWidth: true
            Layout.maximumWidth: 432
            horizontalAlignment: Text.AlignHCenter
            text: newChat.connectedText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Button {
            id: doneButton
            objectName: "doneButton"
            visible: newChat.mode === NewChatModel.Create && newChat.created
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Done")
            highlighted: true
            onClicked: content.closeRequested()
            onVisibleChanged: if (visible) forceActiveFocus()
        }

        // Accept.
        ColumnLayout {
            visible: newChat.mode === NewChatModel.Accept
            Layout.fillWidth: true
            spacing: 18

            Label {
                objectName: "useInviteTitle"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Use an invite")
                textFormat: Text.PlainText
                font.bold: true
                font.pointSize: Qt.application.font.pointSize * 1.5
            }
            Label {
                objectName: "useInviteExplanation"
                Layout.fillWidth: true
                text: qsTr("Paste the link someone sent you, or scan their QR code.")
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                opacity: 0.7
            }
            ScrollView {
                id: linkScroll
                Layout.fillWidth: true
                // Three lines at least, six at most; longer links scroll.
                Layout.preferredHeight: Math.min(Math.max(linkField.contentHeight,
                    3 * fontMetrics.height), 6 * fontMetrics.height) + linkField.topPadding
                    + linkField.bottomPadding
                background: Rectangle {
                    color: linkField.palette.base
                    border.color: linkField.activeFocus ? linkField.palette.highlight
                                                        : linkField.palette.mid
                    radius: 2
                }
                FontMetrics {
                    id: fontMetrics
                    font: linkField.font
                }
                TextArea {
                    id: linkField
                    objectName: "inviteLinkField"
                    placeholderText: qsTr("ruvo://invite#…")
                    text: newChat.link
                    onTextChanged: newChat.link = text
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: "monospace"
                    font.pointSize: Qt.application.font.pointSize * 0.9
                    // Return is the sheet's default action; a link has no line breaks.
                    Keys.onReturnPressed: content.defaultAction()
                    Keys.onEnterPressed: content.defaultAction()
                    // Tab moves the focus on, as in any text field that is not a code editor.
                    Keys.onTabPressed:
                        nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onBacktabPressed:
                        nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                }
            }
            TextField {
                objectName: "acceptLabelField"
                Layout.fillWidth: true
                placeholderText: qsTr("Their name (only you see this)")
                text: newChat.label
                onTextChanged: newChat.label = text
            }
            RowLayout {
                Layout.fillWidth: true
                Button {
                    objectName: "scanQrCodeButton"
                    text: qsTr("Scan QR Code…")
                    icon.name: Icons.name("qrcode.viewfinder")
                    onClicked: content.scanning = true
                }
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "acceptCancelButton"
                    text: qsTr("Cancel")
                    onClicked: content.closeRequested()
                }
                Button {
                    objectName: "connectButton"
                    text: qsTr("Connect")
                    highlighted: true
                    enabled: newChat.connectEnabled
                    onClicked: newChat.connectInvite()
                }
            }
        }

        Label {
            objectName: "newChatError"
            visible: newChat.error.length > 0
            Layout.fillWidth: true
            text: newChat.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: "#c01c28"
        }
    }

    // A scanned invite link fills the field; the user reviews it and connects.
    Loader {
        objectName: "qrScannerSlot"
        active: content.scanning
        sourceComponent: QrScannerSheet {
            title: qsTr("Scan an invite")
            codeTest: text => newChat.acceptScannedCode(text)
            onClosed: {
                content.scanning = false
                linkField.forceActiveFocus()
            }
        }
    }
}
