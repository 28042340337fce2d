import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation
import Ruvo.Groups

// The main window's content: the chat list beside the selected chat, with the toolbar that starts
// new chats and shows or hides the list, and the sheets over both (one at a time).
Item {
    id: content
    objectName: "contentView"

    MainWindowModel {
        id: windowModel
        objectName: "mainWindowModel"
    }
    ChatListModel {
        id: chatList
    }
    DetailSelector {
        id: selector
        objectName: "detailSelector"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            objectName: "mainToolBar"
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                spacing: 2
                ToolButton {
                    id: newChatButton
                    objectName: "newChatButton"
                    text: qsTr("New Chat")
                    icon.name: Icons.name("square.and.pencil")
                    display: AbstractButton.TextBesideIcon
                    onClicked: newChatMenu.popup(newChatButton, 0, newChatButton.height)
                    Menu {
                        id: newChatMenu
                        objectName: "newChatMenu"
                        MenuItem {
                            objectName: "createInviteLinkItem"
                            text: qsTr("Create Invite Link")
                            icon.name: Icons.name("qrcode")
                            onTriggered: windowModel.createInviteLink()
                        }
                        MenuItem {
                            objectName: "useInviteLinkItem"
                            text: qsTr("Use Invite Link…")
                            icon.name: Icons.name("link")
                            onTriggered: windowModel.useInviteLink()
                        }
                        MenuSeparator {}
                        MenuItem {
                            objectName: "newGroupItem"
                            text: qsTr("New Group…")
                            icon.name: Icons.name("person.3")
                            onTriggered: windowModel.startNewGroup()
                        }
                    }
                }
                ToolButton {
                    id: sidebarButton
                    objectName: "sidebarButton"
                    text: qsTr("Sidebar")
                    icon.name: Icons.name("sidebar.left")
                    display: AbstractButton.IconOnly
                    // No animation: the split view shows or hides the column at once.
                    onClicked: AppContext.router.toggleSidebar()
                    PlainToolTip {
                        visible: sidebarButton.hovered
                        text: qsTr("Show or hide the sidebar")
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
            }
        }

        SplitView {
            objectName: "splitView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal

            Pane {
                id: sidebar
                objectName: "sidebar"
                visible: !AppContext.router.sidebarHidden
                SplitView.minimumWidth: 220
                SplitView.preferredWidth: 260
                SplitView.maximumWidth: 340
                padding: 0

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0

                    ListView {
                        id: chatListView
                        objectName: "chatList"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: chatList
                        // By keyboard: Tab comes here, Up and Down move through the rows (from the
                        // selected chat), Return opens the row.
                        activeFocusOnTab: true
                        keyNavigationEnabled: true
                        onActiveFocusChanged: {
                            const selected = chatList.rowOf(AppContext.router.selectedContact)
                            if (activeFocus && selected >= 0)
                                currentIndex = selected
                        }
                        function openCurrent() {
                            if (currentIndex >= 0)
                                AppContext.router.selectedContact = chatList.idAt(currentIndex)
                        }
                        Keys.onReturnPressed: openCurrent()
                        Keys.onEnterPressed: openCurrent()
                        // A contact's row or a group's, made by the row's kind.
                        delegate: Loader {
                            id: rowSlot
                            width: ListView.view.width
                            sourceComponent: model.isGroup ? groupRow : contactRow
                            // While its row is still being made, a slot counts as a row of the
                            // usual height, so that a list made in pieces makes only the rows it
                            // shows (and not one for every chat, each taken as empty).
                            height: item ? item.implicitHeight : 42
                            // The keyboard's row, while the list has the focus.
                            Rectangle {
                                objectName: "chatListFocus"
                                anchors.fill: parent
                                z: 1
                                visible: rowSlot.ListView.isCurrentItem && chatListView.activeFocus
                                color: "transparent"
                                border.width: 2
                                // Seen on the selected row too, whose background is the highlight.
                                border.color: model.id === AppContext.router.selectedContact
                                              ? chatListView.palette.highlightedText
                                              : chatListView.palette.highlight
                                radius: 3
                            }
                            Component {
                                id: contactRow
                                ChatListRow {
                                    chatId: model.id
                                    name: model.name
                                    statusText: model.statusText
                                    verified: model.verified
                                    timerOn: model.timerOn
                                    unread: model.unread
                                    initial: model.initial
                                    hue: model.hue
                                    highlighted: model.id === AppContext.router.selectedContact
                                    onClicked: AppContext.router.selectedContact = model.id
                                }
                            }
                            Component {
                                id: groupRow
                                GroupRow {
                                    groupId: model.id
                                    name: model.name
                                    subtitle: model.statusText
                                    timerMark: model.timerOn
                                    badge: model.unread
                                    highlighted: model.id === AppContext.router.selectedContact
                                    onClicked: AppContext.router.selectedContact = model.id
                                }
                            }
                        }
                        ScrollBar.vertical: ScrollBar {}

                        ColumnLayout {
                            objectName: "noChatsOverlay"
                            visible: chatList.count === 0
                            anchors.centerIn: parent
                            width: parent.width - 24
                            spacing: 6
                            SymbolIcon {
                                Layout.alignment: Qt.AlignHCenter
                                symbol: "lock.shield"
                                color: content.palette.windowText
                                sourceSize: Qt.size(32, 32)
                                opacity: 0.6
                            }
                            Label {
                                objectName: "noChatsTitle"
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                text: qsTr("No chats yet")
                                textFormat: Text.PlainText
                                font.bold: true
                                font.pixelSize: 16
                            }
                            Label {
                                objectName: "noChatsDescription"
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                text: qsTr("Create an invite and send it to someone, or paste one you received.")
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                opacity: 0.7
                            }
                        }
                    }

                    RelayStatus {
                        Layout.fillWidth: true
                        Layout.margins: 10
                    }
                }
            }

            Pane {
                objectName: "detail"
                SplitView.minimumWidth: 380
                SplitView.preferredWidth: 500
                SplitView.fillWidth: true
                padding: 0

                // Made afresh for each chat (no view state carries over to another chat), and when
                // a contact's invitation panel gives way to the conversation.
                Loader {
                    id: detailLoader
                    objectName: "detailLoader"
                    anchors.fill: parent
                    property string shownKey: ""

                    function show() {
                        const key = selector.kind + "|" + selector.chatId + "|"
                                + selector.showsInvitationPanel
                        if (key === shownKey)
                            return
                        shownKey = key
                        sourceComponent = null
                        if (selector.kind === DetailSelector.Contact)
                            sourceComponent = contactDetail
                        else if (selector.kind === DetailSelector.Group)
                            sourceComponent = groupDetail
                        else
                            sourceComponent = placeholderDetail
                    }
                    Component.onCompleted: show()
                    Connections {
                        target: selector
                        function onChanged() { detailLoader.show() }
                    }
                }
            }
        }
    }

    Component {
        id: placeholderDetail
        Item {
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 6
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    symbol: "bubble.left.and.bubble.right"
                    color: content.palette.windowText
                    sourceSize: Qt.size(32, 32)
                    opacity: 0.6
                }
                Label {
                    objectName: "selectChatPlaceholder"
                    text: qsTr("Select a chat")
                    textFormat: Text.PlainText
                    font.bold: true
                    font.pixelSize: 16
                }
            }
        }
    }

    // A contact's chat (its invitation panel while the contact is an invitation).
    Component {
        id: contactDetail
        ChatView {
            contactId: selector.chatId
        }
    }

    // A group's chat (its invitation panel while the group is an invitation).
    Component {
        id: groupDetail
        GroupChatView {
            groupId: selector.chatId
        }
    }

    // ─── Sheets: one at a time, in the order of MainWindowModel.sheet ──────────────────────────
    // Each opens only over chats that answer: this view may be made in pieces, unseen and
    // disabled, and a sheet opened meanwhile would show, itself half made, over the screen
    // before it.

    // Open while the user has not chosen how to connect; only a choice closes it (it records the
    // choice, which moves the window on to its next sheet).
    WelcomeView {
        id: welcome
        readonly property bool wanted: content.enabled
                                       && windowModel.sheet === MainWindowModel.FirstRun
        onWantedChanged: wanted ? open() : close()
        Component.onCompleted: if (wanted) open()
    }

    Sheet {
        objectName: "restoreReminderSheet"
        shown: content.enabled && windowModel.sheet === MainWindowModel.RestoreReminder
        onDismissed: windowModel.closeRestoreReminder()
        contentItem: RestoredLockReminder {
            windowModel: windowModel
        }
    }

    // Open while MainWindowModel.newChatMode is Create or Accept; made afresh for each request (a
    // link handed over while it is open replaces it). A new chat gets selected.
    Sheet {
        objectName: "newChatSheet"
        shown: content.enabled && windowModel.sheet === MainWindowModel.NewChat
        onDismissed: windowModel.closeNewChat()
        onOpened: if (newChatSlot.item) newChatSlot.item.focusFirstField()
        contentItem: Loader {
            id: newChatSlot
            objectName: "newChatSlot"
            property int mode: windowModel.newChatMode
            property string link: windowModel.newChatLink
            active: windowModel.sheet === MainWindowModel.NewChat
            sourceComponent: NewChatContent {
                mode: newChatSlot.mode === MainWindowModel.Accept ? "accept" : "create"
                initialLink: newChatSlot.link
            }
            Connections {
                target: windowModel
                function onNewChatChanged() {
                    newChatSlot.active = false
                    newChatSlot.active = Qt.binding(() => windowModel.sheet === MainWindowModel.NewChat)
                }
            }
            Connections {
                target: newChatSlot.item
                ignoreUnknownSignals: true
                function onCreated(contactId) { windowModel.selectChat(contactId) }
                function onCloseRequested() { windowModel.closeNewChat() }
            }
        }
    }

    // Open while MainWindowModel.newGroup holds; made afresh each time. A new group gets
    // selected (the sheet's model selects it).
    Sheet {
        id: newGroupSheet
        objectName: "newGroupSheet"
        shown: content.enabled && windowModel.sheet === MainWindowModel.NewGroup
        onDismissed: windowModel.closeNewGroup()
        onOpened: if (newGroupSlot.item) newGroupSlot.item.focusFirstField()
        contentItem: Loader {
            id: newGroupSlot
            objectName: "newGroupSlot"
            active: windowModel.sheet === MainWindowModel.NewGroup
            // The sheet may have opened before its content was made.
            onLoaded: if (newGroupSheet.opened) item.focusFirstField()
            sourceComponent: NewGroupContent {
                onCloseRequested: windowModel.closeNewGroup()
            }
        }
    }
}
