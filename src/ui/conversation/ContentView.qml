import QtQuick
import QtQuick.Controls

// The main window's content: the chat list beside the selected chat.
Item {
    objectName: "contentView"
    Label {
        objectName: "noChatsLabel"
        anchors.centerIn: parent
        text: qsTr("No chats yet")
        textFormat: Text.PlainText
    }
}
