import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 900
    height: 600
    visible: true
    title: "Ruvo"

    Label {
        anchors.centerIn: parent
        text: "Ruvo"
        textFormat: Text.PlainText
    }
}
