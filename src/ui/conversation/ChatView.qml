import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation

// The one-to-one chat: a header with the contact's name, the chat's state, the verification
// button and the contact menu; under it the invitation panel while the contact is an invitation,
// else the messages, the slow-sending banner and the composer. Files dropped anywhere on it are
// sent. Made afresh for each contact.
Item {
    id: view
    objectName: "chatView"

    // The contact's id (upper case, no braces).
    property string contactId
    // The security-code sheet and the abuse report are shown over the chat.
    property bool verifying: false
    property bool reporting: false

    ChatViewModel {
        id: chat
        objectName: "chatViewModel"
        contactId: view.contactId
        // The list follows new messages by itself until the user scrolls away; a message of
        // one's own brings it back.
        onScrollToNewest: (ownMessage) => { if (ownMessage) messageList.showNewest() }
    }
    ComposerModel {
        id: composerModel
        objectName: "composerModel"
        contactId: view.contactId
        // False once its Loader lets go of the view, before the view is deleted.
        onScreen: view.visible
        onFailed: (text) => chat.showSendError(text)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ─── Header: title, subtitle and the contact's actions ───────────────────────────────
        ToolBar {
            objectName: "chatHeader"
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 4
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    spacing: 0
                    Label {
                        objectName: "chatTitle"
                        Layout.fillWidth: true
                        text: chat.title
                        textFormat: Text.PlainText
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "chatSubtitle"
                        Layout.fillWidth: true
                        text: chat.subtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        opacity: 0.7
                        font.pointSize: Qt.application.font.pointSize * 0.9
                    }
                }
                ToolButton {
                    id: verifyButton
                    objectName: "verifyButton"
                    visible: chat.hasSafetyCode
                    text: chat.verifyText // lint: app text
                    icon.name: Icons.name(chat.verifySymbol)
                    icon.color: chat.verified ? "#26a269" : "#e66100"
                    palette.buttonText: chat.verified ? "#26a269" : "#e66100"
                    display: AbstractButton.TextBesideIcon
                    onClicked: view.verifying = true
                    PlainToolTip {
                        visible: verifyButton.hovered
                        text: chat.verifyHelp
                    }
                }
                ToolButton {
                    id: menuButton
                    objectName: "contactMenuButton"
                    text: qsTr("Contact")
                    icon.name: Icons.name("ellipsis.circle")
                    display: AbstractButton.IconOnly
                    onClicked: contactMenu.popup(menuButton, 0, menuButton.height)
                    PlainToolTip {
                        visible: menuButton.hovered
                        text: qsTr("Contact")
                    }
                }
            }
        }

        // ─── Content ─────────────────────────────────────────────────────────────────────────
        Loader {
            objectName: "invitationPanelSlot"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: chat.showsInvitationPanel
            visible: active
            sourceComponent: InvitationPanel {
                contactId: view.contactId
            }
        }

        MessageListView {
            id: messageList
            objectName: "chatMessages"
            visible: !chat.showsInvitationPanel
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 6
            model: MessageListModel {
                id: messages
                objectName: "messageListModel"
                chatId: view.contactId
                now: chat.now
            }
            header: Item {
                width: messageList.width - 24
                height: notice.implicitHeight
                EncryptionNotice {
                    id: notice
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(420, parent.width)
                }
            }
            delegate: MessageBubble {
                width: ListView.view.width - 24
                contactId: chat.contactId
                messageId: model.messageId
                body: model.body
                emojiOnly: model.emojiOnly
                outgoing: model.outgoing
                kind: model.kind
                status: model.status
                timeText: model.timeText
                expiresAt: model.expiresAt
                onRetryRequested: messages.retry(messageId)
            }
        }

        // Hidden by itself while the contact cannot send (an invitation cannot).
        SlowSendingBanner {
            Layout.fillWidth: true
            contactId: view.contactId
        }

        MenuSeparator {
            visible: !chat.showsInvitationPanel
            Layout.fillWidth: true
            padding: 0
        }

        Composer {
            id: composer
            visible: !chat.showsInvitationPanel
            Layout.fillWidth: true
            model: composerModel
        }
    }

    // ─── Dropping files anywhere on the chat ───────────────────────────────────────────────
    DropArea {
        objectName: "chatDropArea"
        anchors.fill: parent
        enabled: !chat.showsInvitationPanel
        onEntered: (drag) => { composerModel.dropTargeted = drag.hasUrls }
        onExited: composerModel.dropTargeted = false
        onDropped: (drop) => {
            const taken = composerModel.drop(drop.urls)
            drop.accepted = taken
            if (taken)
                drop.acceptProposedAction()
        }
    }
    Rectangle {
        objectName: "dropHighlight"
        anchors.fill: parent
        anchors.margins: 6
        visible: composerModel.dropHighlight
        color: "transparent"
        radius: 12
        border.width: 3
        border.color: view.palette.highlight
    }

    // ─── The contact menu ──────────────────────────────────────────────────────────────────
    Menu {
        id: contactMenu
        objectName: "contactMenu"
        MenuItem {
            objectName: "renameItem"
            text: qsTr("Rename…")
            icon.name: Icons.name("pencil")
            onTriggered: {
                renameField.text = chat.title
                renameDialog.open()
            }
        }
        MenuItem {
            objectName: "verifyItem"
            visible: chat.hasSafetyCode
            height: visible ? implicitHeight : 0
            text: qsTr("Verify Security Code…")
            icon.name: Icons.name("checkmark.shield")
            onTriggered: view.verifying = true
        }
        Menu {
            id: timerMenu
            objectName: "timerMenu"
            title: qsTr("Disappearing Messages")
            Instantiator {
                model: chat.timerLabels
                delegate: ChoiceMenuItem {
                    objectName: "timerChoice" + index
                    text: modelData // lint: app text
                    checkable: true
                    checked: index === chat.selectedTimer
                    enabled: chat.timerMenuEnabled
                    onTriggered: chat.chooseTimer(index)
                }
                onObjectAdded: (index, object) => timerMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => timerMenu.removeItem(object)
            }
        }
        MenuItem {
            objectName: "blockItem"
            text: chat.blockText // lint: app text
            icon.name: Icons.name(chat.blockSymbol)
            onTriggered: chat.toggleBlock()
        }
        MenuItem {
            objectName: "reportItem"
            text: qsTr("Report…")
            icon.name: Icons.name("exclamationmark.bubble")
            onTriggered: view.reporting = true
        }
        MenuSeparator {}
        MenuItem {
            objectName: "deleteChatItem"
            text: qsTr("Delete Chat…")
            icon.name: Icons.name("trash")
            palette.windowText: "#c01c28"
            onTriggered: deleteDialog.open()
        }
    }

    // ─── Dialogs ───────────────────────────────────────────────────────────────────────────
    Loader {
        objectName: "verifySlot"
        active: view.verifying
        sourceComponent: VerifySheet {
            contactId: view.contactId
            onClosed: view.verifying = false
        }
    }
    Loader {
        objectName: "reportSlot"
        active: view.reporting
        sourceComponent: ReportSheet {
            contactId: view.contactId
            onClosed: view.reporting = false
        }
    }

    PlainDialog {
        id: renameDialog
        objectName: "renameDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(360, parent ? parent.width - 48 : 360)
        modal: true
        title: qsTr("Rename contact")
        onOpened: renameField.forceActiveFocus()
        contentItem: ColumnLayout {
            spacing: 8
            TextField {
                id: renameField
                objectName: "renameField"
                Layout.fillWidth: true
                placeholderText: qsTr("Name")
                onAccepted: renameDialog.accept()
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Only you see this name.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                opacity: 0.7
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "renameCancel"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "renameSave"
                text: qsTr("Save")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: chat.rename(renameField.text)
    }

    PlainDialog {
        id: deleteDialog
        objectName: "deleteChatDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 48 : 420)
        modal: true
        title: qsTr("Delete this chat?")
        contentItem: Label {
            objectName: "deleteChatMessage"
            leftPadding: 6
            rightPadding: 6
            text: chat.deleteConfirmation
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "deleteChatCancel"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "deleteChatConfirm"
                text: qsTr("Delete Chat and Keys")
                palette.buttonText: "#c01c28"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    deleteDialog.close()
                    chat.deleteChat()
                }
            }
        }
    }

    // Shown exactly while the chat has an error; "OK" is the only way out.
    PlainDialog {
        id: errorDialog
        objectName: "chatErrorDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 48 : 420)
        modal: true
        closePolicy: Popup.NoAutoClose
        title: chat.errorTitle
        contentItem: Label {
            objectName: "chatErrorText"
            leftPadding: 6
            rightPadding: 6
            text: chat.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "chatErrorOk"
                text: qsTr("OK")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: chat.dismissError()
            }
        }
        Connections {
            target: chat
            function onErrorChanged() {
                if (chat.error.length > 0)
                    errorDialog.open()
                else
                    errorDialog.close()
            }
        }
    }
}
