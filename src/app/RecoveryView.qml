import QtQuick
import QtQuick.Controls

// The recovery screen: why the messages could not be opened, with ways out.
Item {
    objectName: "recoveryView"
    Label {
        anchors.centerIn: parent
        text: qsTr("Ruvo couldn't open your messages")
        textFormat: Text.PlainText
    }
}
