import QtQuick
import QtQuick.Controls

// A sheet over the main window: a modal dialog in the middle, open exactly while `shown`. When
// the user closes it (Escape, where the close policy lets them), `dismissed` tells the owner,
// which then stops showing it.
Dialog {
    id: sheet
    property bool shown: false
    signal dismissed()

    modal: true
    focus: true
    // Dims the window as the alerts do: the sheet is what is to be answered first.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.3)
    }
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    padding: 0

    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: if (shown) dismissed()
}
