import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common

// The profile tab: the name sent to new contacts, written at every edit as typed.
FormPage {
    objectName: "profileTab"

    SettingsFace { id: face }

    FormSection {
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Label {
                text: qsTr("Display name")
                textFormat: Text.PlainText
            }
            TextField {
                objectName: "displayNameField"
                Layout.fillWidth: true
                text: face.displayName
                onTextEdited: face.displayName = text
            }
        }
        Label {
            objectName: "profileNote"
            Layout.fillWidth: true
            text: qsTr("Sent encrypted to each new contact when you connect. Leave it empty to stay anonymous. It's never stored on any relay in readable form.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pointSize: Qt.application.font.pointSize * 0.85
            color: palette.placeholderText
        }
    }
}
