import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation

// One message: its text (plain, selectable), its file, or the note that this version cannot
// show it, in a bubble at the right for sent messages and at the left for received ones, over
// a line of small print with the countdown of a disappearing message, the time stamp and the
// delivery status of a sent message. Only shows: its values come from MessageListModel.
Item {
    id: bubble
    objectName: "messageBubble"

    // The chat's contact id and the message's id (upper case, no braces).
    property string contactId
    property string messageId
    property string body
    // A text of emoji alone: drawn larger, in the colour emoji font.
    property bool emojiOnly: false
    property bool outgoing
    property int kind: MessageListModel.Text
    property int status: MessageListModel.None
    property string timeText
    // Invalid for a message without a timer.
    property date expiresAt
    // Asks to send a failed message again.
    signal retryRequested()

    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        // At least 60 free on the side the bubble does not hug.
        width: Math.min(implicitWidth, bubble.width - 60)
        x: bubble.outgoing ? bubble.width - width : 0
        spacing: 3

        // A file: its own bubble, made only for file messages.
        Loader {
            active: bubble.kind === MessageListModel.File
            visible: active
            Layout.alignment: bubble.outgoing ? Qt.AlignRight : Qt.AlignLeft
            sourceComponent: FileBubble {
                contactId: bubble.contactId
                messageId: bubble.messageId
            }
        }

        // A message of a newer version: the note and the way to update.
        Pane {
            objectName: "unsupportedNotice"
            visible: bubble.kind === MessageListModel.Unsupported
            Layout.alignment: Qt.AlignLeft
            leftPadding: 12
            rightPadding: 12
            topPadding: 8
            bottomPadding: 8
            background: Rectangle {
                radius: 14
                color: bubble.palette.alternateBase
                border.width: 1
                border.color: Qt.rgba(bubble.palette.mid.r, bubble.palette.mid.g,
                                      bubble.palette.mid.b, 0.4)
            }
            ColumnLayout {
                spacing: 6
                RowLayout {
                    spacing: 6
                    SymbolIcon {
                        symbol: "arrow.down.app"
                        color: bubble.palette.windowText
                    }
                    Label {
                        objectName: "unsupportedText"
                        text: qsTr("This message needs a newer version of Ruvo.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                    }
                }
                Button {
                    objectName: "checkForUpdatesButton"
                    visible: AppContext.router.checksForUpdates
                    text: qsTr("Check for Updates")
                    flat: true
                    enabled: AppContext.router.canCheckForUpdates
                    onClicked: AppContext.router.checkForUpdates()
                }
                Label {
                    objectName: "updatesNote"
                    visible: !AppContext.router.checksForUpdates
                    text: AppContext.router.updatesNote
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: bubble.palette.placeholderText
                }
            }
        }

        // A text: verbatim, never read as markup, selectable.
        Rectangle {
            visible: bubble.kind === MessageListModel.Text
            Layout.alignment: bubble.outgoing ? Qt.AlignRight : Qt.AlignLeft
            Layout.maximumWidth: bubble.width - 60
            implicitWidth: bodyText.implicitWidth + 24
            implicitHeight: bodyText.implicitHeight + 16
            radius: 14
            color: bubble.outgoing ? bubble.palette.highlight : bubble.palette.alternateBase
            TextEdit {
                id: bodyText
                objectName: "chatMessage"
                x: 12
                y: 8
                width: Math.min(implicitWidth, parent.width - 24)
                text: bubble.body
                textFormat: TextEdit.PlainText
                // The default font's own emoji are monochrome and the colour font's are drawn
                // smaller than letters of the same size: emoji alone take the colour font, larger.
                font.family: bubble.emojiOnly ? "Noto Color Emoji" : Qt.application.font.family
                font.pointSize: Qt.application.font.pointSize * (bubble.emojiOnly ? 2 : 1)
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: bubble.outgoing ? "white" : bubble.palette.text
                selectionColor: bubble.outgoing ? Qt.darker(bubble.palette.highlight, 1.4)
                                                : bubble.palette.highlight
            }
        }

        // The small print.
        RowLayout {
            Layout.alignment: bubble.outgoing ? Qt.AlignRight : Qt.AlignLeft
            spacing: 4
            opacity: 0.7

            MessageCountdown {
                id: countdown
                expiresAt: bubble.expiresAt
                // Counts down only while the bubble is on screen.
                running: bubble.visible
            }
            SymbolIcon {
                visible: countdown.text.length > 0
                symbol: "timer"
                color: bubble.palette.windowText
                sourceSize: Qt.size(11, 11)
            }
            Label {
                objectName: "messageCountdown"
                visible: countdown.text.length > 0
                text: countdown.text
                textFormat: Text.PlainText
                font.pointSize: Qt.application.font.pointSize * 0.8
            }
            Label {
                objectName: "messageTime"
                text: bubble.timeText
                textFormat: Text.PlainText
                font.pointSize: Qt.application.font.pointSize * 0.8
            }
            SymbolIcon {
                objectName: "messageStatusSymbol"
                readonly property string statusName: bubble.status === MessageListModel.Sending
                    ? "sending" : bubble.status === MessageListModel.Sent
                    ? "sent" : bubble.status === MessageListModel.Delivered ? "delivered" : ""
                visible: statusName.length > 0
                symbol: bubble.status === MessageListModel.Sending ? "clock"
                      : bubble.status === MessageListModel.Sent ? "checkmark"
                      : "checkmark.circle.fill"
                color: bubble.palette.windowText
                sourceSize: Qt.size(11, 11)
            }
            Button {
                objectName: "retryButton"
                visible: bubble.status === MessageListModel.Failed
                text: qsTr("Not sent – retry")
                icon.name: Icons.name("exclamationmark.triangle.fill")
                icon.color: "#c01c28"
                icon.width: 11
                icon.height: 11
                palette.buttonText: "#c01c28"
                flat: true
                padding: 2
                font.pointSize: Qt.application.font.pointSize * 0.8
                onClicked: bubble.retryRequested()
            }
        }
    }
}
