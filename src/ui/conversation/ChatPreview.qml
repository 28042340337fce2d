import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Conversation

// The selected chat, for now: its name over its messages, read only.
ColumnLayout {
    id: preview
    objectName: "chatPreview"
    property string chatId
    property string name
    spacing: 0

    Label {
        objectName: "chatTitle"
        Layout.fillWidth: true
        Layout.margins: 12
        text: preview.name
        textFormat: Text.PlainText
        font.bold: true
        font.pixelSize: 16
        elide: Text.ElideRight
    }
    ListView {
        objectName: "chatMessages"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 6
        model: MessageListModel {
            chatId: preview.chatId
        }
        delegate: Label {
            objectName: "chatMessage"
            width: ListView.view.width - 24
            x: 12
            text: model.body
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: model.outgoing ? Text.AlignRight : Text.AlignLeft
        }
        ScrollBar.vertical: ScrollBar {}
    }
}
