import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation
import Ruvo.Groups

// One message of a group: a notice of the group as a centred line of small text; any other
// message as the chat's bubble, under the sender's name for another member's, with the delivery
// count as hover help for the user's own. Only shows: its values come from GroupMessageListModel.
Item {
    id: row
    objectName: "groupMessageRow"

    property string messageId
    property int rowKind: GroupMessageListModel.Other
    property string senderName
    property string deliveryText
    property string body
    property bool emojiOnly: false
    property bool outgoing
    property int kind: MessageListModel.Text
    property int status: MessageListModel.None
    property string timeText
    property date expiresAt
    signal retryRequested()

    implicitHeight: rowKind === GroupMessageListModel.Notice ? notice.implicitHeight + 8
                                                             : column.implicitHeight

    Label {
        id: notice
        objectName: "groupNotice"
        visible: row.rowKind === GroupMessageListModel.Notice
        y: 4
        width: row.width
        text: row.body
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pointSize: Qt.application.font.pointSize * 0.85
        opacity: 0.7
    }

    ColumnLayout {
        id: column
        visible: row.rowKind !== GroupMessageListModel.Notice
        width: row.width
        spacing: 2

        Label {
            objectName: "groupSenderName"
            visible: row.rowKind === GroupMessageListModel.Other
            Layout.leftMargin: 10
            Layout.maximumWidth: row.width - 70
            text: row.senderName
            textFormat: Text.PlainText
            font.bold: true
            font.pointSize: Qt.application.font.pointSize * 0.8
            elide: Text.ElideRight
            opacity: 0.7
        }
        MessageBubble {
            id: bubble
            Layout.fillWidth: true
            messageId: row.messageId
            body: row.body
            emojiOnly: row.emojiOnly
            outgoing: row.outgoing
            kind: row.kind
            status: row.status
            timeText: row.timeText
            expiresAt: row.expiresAt
            onRetryRequested: row.retryRequested()
            HoverHandler {
                id: bubbleHover
            }
            PlainToolTip {
                objectName: "deliveryToolTip"
                visible: bubbleHover.hovered && row.deliveryText.length > 0
                text: row.deliveryText
            }
        }
    }
}
