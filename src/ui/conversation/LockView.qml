import QtQuick
import QtQuick.Controls

// The lock screen: asks for the passphrase.
Item {
    objectName: "lockView"
    Label {
        anchors.centerIn: parent
        text: qsTr("Ruvo is locked")
        textFormat: Text.PlainText
    }
}
