import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common

// The fixed note at the top of every chat on how its messages are protected.
Item {
    id: notice
    objectName: "encryptionNotice"
    // What the chat's protection is; a group says its own.
    property string text: qsTr("Messages are end-to-end encrypted with quantum-resistant keys. Relays only ever see padded, encrypted data at addresses that change with every message.")
    implicitWidth: Math.min(420, box.implicitWidth)
    implicitHeight: box.implicitHeight + 8

    Rectangle {
        id: box
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(420, notice.width)
        implicitWidth: row.implicitWidth + 20
        implicitHeight: row.implicitHeight + 20
        height: implicitHeight
        radius: 8
        color: Qt.rgba(notice.palette.mid.r, notice.palette.mid.g, notice.palette.mid.b, 0.2)

        RowLayout {
            id: row
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 6
            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                symbol: "lock.fill"
                color: notice.palette.windowText
                sourceSize: Qt.size(12, 12)
                opacity: 0.7
            }
            Label {
                objectName: "encryptionNoticeText"
                Layout.fillWidth: true
                text: notice.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pointSize: Qt.application.font.pointSize * 0.85
                opacity: 0.7
            }
        }
    }
}
