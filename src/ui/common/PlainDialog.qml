import QtQuick
import QtQuick.Controls

// A dialog whose title is shown as plain text: titles often carry names from other people, and
// the default title label reads markup (and would fetch remote images).
Dialog {
    id: dialog
    // The style's own shade is all but invisible: a modal dialog dims the window it covers, so
    // that it reads as what is to be answered first.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.3)
    }
    header: Label {
        objectName: dialog.objectName.length > 0 ? dialog.objectName + "Title" : ""
        text: dialog.title
        textFormat: Text.PlainText
        visible: text.length > 0
        elide: Text.ElideRight
        font.bold: true
        padding: 12
        bottomPadding: 0
    }
}
