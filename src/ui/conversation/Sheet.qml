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
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    padding: 0

    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: if (shown) dismissed()
}
