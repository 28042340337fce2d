import QtQuick
import QtQuick.Controls

// A person's round initial on the colour their name gives (the same name, the same colour).
Rectangle {
    id: avatar
    property string initial
    property real hue
    implicitWidth: 34
    implicitHeight: 34
    radius: width / 2
    color: Qt.hsva(hue, 0.35, 0.85, 1)

    Label {
        objectName: "avatarInitial"
        anchors.centerIn: parent
        text: avatar.initial
        textFormat: Text.PlainText
        color: "white"
        font.bold: true
        font.pixelSize: 15
    }
}
