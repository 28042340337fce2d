import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Settings

// The privacy tab: what the network, the relays and this computer can and cannot learn, and the
// update section. Only the first section and the update sentence follow the settings.
Item {
    id: tab
    objectName: "privacyTab"

    PrivacyModel {
        id: privacy
    }

    component Section: ColumnLayout {
        id: section
        property string header
        property var lines: []
        property string lineName
        Layout.fillWidth: true
        spacing: 6
        Label {
            text: section.header
            textFormat: Text.PlainText
            font.bold: true
        }
        Repeater {
            model: section.lines
            delegate: Label {
                objectName: section.lineName + index
                Layout.fillWidth: true
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroller.availableWidth - 40
            x: 20
            spacing: 16

            Item {
                implicitHeight: 2
            }
            Section {
                objectName: "privacyNetwork"
                header: privacy.networkHeader
                lines: privacy.networkLines
                lineName: "privacyNetworkLine"
            }
            UpdateSettings {
                Layout.fillWidth: true
            }
            Section {
                header: privacy.relaysSeeHeader
                lines: privacy.relaysSee
                lineName: "privacyRelaysSeeLine"
            }
            Section {
                header: privacy.relaysCantSeeHeader
                lines: privacy.relaysCantSee
                lineName: "privacyRelaysCantSeeLine"
            }
            Section {
                header: privacy.computerHeader
                lines: privacy.computerLines
                lineName: "privacyComputerLine"
            }
            Item {
                implicitHeight: 10
            }
        }
    }
}
