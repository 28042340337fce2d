import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Settings

// The update section: automatic checks, where a check goes, and a check by hand.
FormSection {
    id: section
    objectName: "updateSettings"
    header: qsTr("Updates")

    UpdateSettingsModel { id: updates }

    Switch {
        objectName: "automaticUpdatesSwitch"
        text: qsTr("Automatically check for updates")
        checked: updates.checksAutomatically
        enabled: updates.switchEnabled
        onToggled: updates.checksAutomatically = checked
    }
    Label {
        objectName: "updateSentence"
        Layout.fillWidth: true
        text: updates.sentence
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: section.palette.placeholderText
    }
    Button {
        objectName: "checkNowButton"
        text: qsTr("Check Now")
        enabled: updates.canCheck
        onClicked: updates.checkNow()
    }
}
