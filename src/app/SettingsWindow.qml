import QtQuick
import QtQuick.Controls

// The settings window: empty until start-up has built the messenger.
ApplicationWindow {
    id: settings
    objectName: "settingsWindow"
    property bool available: false
    title: qsTr("Settings")
    width: 640
    height: 480
    visible: false

    Label {
        objectName: "settingsPlaceholder"
        anchors.centerIn: parent
        visible: settings.available
        text: qsTr("Settings come in a later version.")
        textFormat: Text.PlainText
    }
}
