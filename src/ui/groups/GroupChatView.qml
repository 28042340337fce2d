import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation
import Ruvo.Groups

// The group chat: a header with the group's name and state, "Members" and the "Group" menu;
// under it the invitation panel while the group is an invitation, else the messages and the
// composer. Made afresh for each group.
Item {
    id: view
    objectName: "groupChatView"

    // The group's id (upper case, no braces).
    property string groupId

    GroupChatModel {
        id: chat
        objectName: "groupChatModel"
        groupId: view.groupId
        // False once its Loader lets go of the view, before the view is deleted.
        onScreen: view.visible
        // The list follows new messages by itself until the user scrolls away; a message of
        // one's own brings it back.
        onScrollToNewest: (ownMessage) => { if (ownMessage) messageList.showNewest() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ─── Header ──────────────────────────────────────────────────────────────────────────
        ToolBar {
            objectName: "groupChatHeader"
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
                    id: membersButton
                    objectName: "membersButton"
                    text: qsTr("Members")
                    icon.name: Icons.name("person.3")
                    display: AbstractButton.TextBesideIcon
                    enabled: chat.membersEnabled
                    onClicked: chat.showMembers()
                    PlainToolTip {
                        visible: membersButton.hovered
                        text: qsTr("Members, codes and settings")
                    }
                }
                ToolButton {
                    id: menuButton
                    objectName: "groupMenuButton"
                    text: qsTr("Group")
                    icon.name: Icons.name("ellipsis.circle")
                    display: AbstractButton.IconOnly
                    onClicked: groupMenu.popup(menuButton, 0, menuButton.height)
                    PlainToolTip {
                        visible: menuButton.hovered
                        text: qsTr("Group")
                    }
                }
            }
        }

        // ─── Content ─────────────────────────────────────────────────────────────────────────
        Loader {
            objectName: "groupInvitationSlot"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: chat.showsInvitationPanel
            visible: active
            sourceComponent: GroupInvitationPanel {
                groupId: view.groupId
            }
        }

        MessageListView {
            id: messageList
            objectName: "chatMessages"
            visible: !chat.showsInvitationPanel
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 6
            model: GroupMessageListModel {
                id: messages
                objectName: "groupMessageListModel"
                groupId: view.groupId
                now: chat.now
            }
            header: Item {
                width: messageList.width - 24
                height: notice.implicitHeight
                EncryptionNotice {
                    id: notice
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(420, parent.width)
                    text: qsTr("Group messages are end-to-end encrypted. Only the people in the group can read them; relays see padded, encrypted data at addresses that change with every message.")
                }
            }
            delegate: GroupMessageRow {
                width: ListView.view.width - 24
                messageId: model.messageId
                rowKind: model.rowKind
                senderName: model.senderName
                deliveryText: model.deliveryText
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

        MenuSeparator {
            visible: !chat.showsInvitationPanel
            Layout.fillWidth: true
            padding: 0
        }

        // ─── Composer ────────────────────────────────────────────────────────────────────────
        Pane {
            objectName: "groupComposer"
            visible: !chat.showsInvitationPanel
            Layout.fillWidth: true
            padding: 10
            background: null

            RowLayout {
                anchors.fill: parent
                spacing: 8

                ToolButton {
                    objectName: "attachButton"
                    Layout.alignment: Qt.AlignBottom
                    Layout.bottomMargin: 6
                    enabled: chat.canSend
                    icon.name: Icons.name("paperclip")
                    display: AbstractButton.IconOnly
                    text: qsTr("Attach")
                    opacity: 0.7
                    onClicked: filePicker.open()
                }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom
                    Layout.preferredHeight: Math.min(field.implicitHeight,
                                                     fieldMetrics.lineSpacing * 6 + 16)
                    enabled: chat.canSend
                    TextArea {
                        id: field
                        objectName: "composerField"
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        padding: 8
                        background: Rectangle {
                            radius: 10
                            color: Qt.rgba(field.palette.mid.r, field.palette.mid.g,
                                           field.palette.mid.b, 0.25)
                        }
                        onTextChanged: if (chat.draft !== text) chat.draft = text
                        // Tab moves the focus on, as in any text field that is not a code editor.
                        Keys.onTabPressed:
                            nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed:
                            nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        // Return sends whatever the draft is (a blank one is only cleared);
                        // Shift+Return starts a new line.
                        Keys.onPressed: (event) => {
                            if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                                return
                            if (event.modifiers & Qt.ShiftModifier)
                                return
                            event.accepted = true
                            if (!(event.modifiers & Qt.ControlModifier) || chat.sendEnabled)
                                chat.send()
                        }
                        FontMetrics {
                            id: fieldMetrics
                            font: field.font
                        }
                        // The placeholder holds the group's name: drawn here as plain text (a
                        // field's own placeholder reads markup).
                        Label {
                            objectName: "composerPlaceholder"
                            x: field.leftPadding
                            y: field.topPadding
                            width: field.width - field.leftPadding - field.rightPadding
                            visible: field.length === 0 && field.preeditText.length === 0
                            text: chat.placeholder
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: field.placeholderTextColor
                        }
                    }
                }
                ToolButton {
                    objectName: "sendButton"
                    Layout.alignment: Qt.AlignBottom
                    enabled: chat.sendEnabled
                    icon.name: Icons.name("arrow.up.circle.fill")
                    icon.color: view.palette.highlight
                    icon.width: 22
                    icon.height: 22
                    display: AbstractButton.IconOnly
                    text: qsTr("Send")
                    onClicked: chat.send()
                }
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+Return"
        enabled: chat.sendEnabled && view.visible
        onActivated: chat.send()
    }
    Connections {
        target: chat
        function onDraftChanged() {
            if (field.text !== chat.draft)
                field.text = chat.draft
        }
    }

    FileDialog {
        id: filePicker
        objectName: "attachFileDialog"
        fileMode: FileDialog.OpenFiles
        // Where the app's other panels open: the last folder used, else home (not the folder
        // the app was started in).
        currentFolder: AppContext.dialogs.startFolder()
        onAccepted: chat.attachFiles(selectedFiles)
    }

    // ─── The "Group" menu: constant texts only ─────────────────────────────────────────────
    Menu {
        id: groupMenu
        objectName: "groupMenu"
        MenuItem {
            objectName: "renameGroupItem"
            visible: chat.canManage
            height: visible ? implicitHeight : 0
            text: qsTr("Rename…")
            icon.name: Icons.name("pencil")
            onTriggered: {
                renameField.text = chat.title
                renameDialog.open()
            }
        }
        Menu {
            id: timerMenu
            objectName: "groupTimerMenu"
            title: qsTr("Disappearing Messages")
            Instantiator {
                model: chat.timerLabels
                delegate: ChoiceMenuItem {
                    objectName: "groupTimerChoice" + index
                    text: modelData // lint: app text
                    checkable: true
                    checked: index === chat.selectedTimer
                    onTriggered: chat.chooseTimer(index)
                }
                onObjectAdded: (index, object) => timerMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => timerMenu.removeItem(object)
            }
        }
        MenuSeparator {
            visible: chat.canManage
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            objectName: "leaveGroupItem"
            visible: chat.canLeave
            height: visible ? implicitHeight : 0
            text: qsTr("Leave Group…")
            icon.name: Icons.name("rectangle.portrait.and.arrow.right")
            onTriggered: leaveDialog.open()
        }
        MenuItem {
            objectName: "deleteGroupItem"
            text: qsTr("Delete Group…")
            icon.name: Icons.name("trash")
            palette.windowText: "#c01c28"
            onTriggered: deleteDialog.open()
        }
    }
    // The timer submenu is offered only to the maker of a group that can send (a submenu cannot
    // be hidden: it is taken out of the menu and put back).
    property bool timerMenuShown: true
    function syncTimerMenu() {
        if (chat.canManage === timerMenuShown)
            return
        if (chat.canManage)
            groupMenu.insertMenu(1, timerMenu)
        else
            groupMenu.takeMenu(1)
        timerMenuShown = chat.canManage
    }
    Component.onCompleted: syncTimerMenu()
    Connections {
        target: chat
        function onChanged() { view.syncTimerMenu() }
    }

    // ─── Dialogs ───────────────────────────────────────────────────────────────────────────
    PlainDialog {
        id: renameDialog
        objectName: "renameGroupDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(360, parent ? parent.width - 48 : 360)
        modal: true
        title: qsTr("Rename group")
        onOpened: renameField.forceActiveFocus()
        contentItem: ColumnLayout {
            spacing: 8
            TextField {
                id: renameField
                objectName: "renameGroupField"
                Layout.fillWidth: true
                placeholderText: qsTr("Name")
                onAccepted: renameDialog.accept()
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Everyone in the group sees the new name.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                opacity: 0.7
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "renameGroupCancel"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "renameGroupSave"
                text: qsTr("Save")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: chat.rename(renameField.text)
    }

    PlainDialog {
        id: leaveDialog
        objectName: "leaveGroupDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 48 : 420)
        modal: true
        title: chat.leaveTitle
        contentItem: Label {
            objectName: "leaveGroupMessage"
            leftPadding: 6
            rightPadding: 6
            text: chat.leaveMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "leaveGroupCancel"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "leaveGroupConfirm"
                text: qsTr("Leave Group")
                palette.buttonText: "#c01c28"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    leaveDialog.close()
                    chat.leave()
                }
            }
        }
    }

    PlainDialog {
        id: deleteDialog
        objectName: "deleteGroupDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 48 : 420)
        modal: true
        title: chat.deleteTitle
        contentItem: Label {
            objectName: "deleteGroupMessage"
            leftPadding: 6
            rightPadding: 6
            text: chat.deleteMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "deleteGroupCancel"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "deleteGroupConfirm"
                text: qsTr("Leave and Delete")
                palette.buttonText: "#c01c28"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    deleteDialog.close()
                    chat.deleteGroup()
                }
            }
        }
    }

    // Shown exactly while the chat has an error; "OK" is the only way out.
    PlainDialog {
        id: errorDialog
        objectName: "groupErrorDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 48 : 420)
        modal: true
        closePolicy: Popup.NoAutoClose
        title: qsTr("Couldn't do that")
        contentItem: Label {
            objectName: "groupErrorText"
            leftPadding: 6
            rightPadding: 6
            text: chat.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "groupErrorOk"
                text: qsTr("OK")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: chat.dismissError()
            }
        }
        // The chat can hold an error from the moment it is made (a group made while one of its
        // invitations failed), before the connection below exists.
        Component.onCompleted: if (chat.error.length > 0) open()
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
