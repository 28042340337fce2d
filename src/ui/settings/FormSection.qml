import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One group of a settings form: a header, its rows in a frame, and an optional footer in the
// small secondary style.
ColumnLayout {
    id: section
    property string header
    property string footer
    default property alias rows: box.data

    Layout.fillWidth: true
    spacing: 6

    // Listed here, not as children: children of this file would land in `rows`.
    data: [
        Label {
            visible: text.length > 0
            text: section.header
            textFormat: Text.PlainText
            font.bold: true
        },
        Frame {
            Layout.fillWidth: true
            ColumnLayout {
                id: box
                width: parent.width
                spacing: 10
            }
        },
        Label {
            Layout.fillWidth: true
            visible: text.length > 0
            text: section.footer
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pointSize: Qt.application.font.pointSize * 0.85
            color: section.palette.placeholderText
        }
    ]
}
