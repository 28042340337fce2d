import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation
import Ruvo.Settings

// Under the chat list: whether the relays can be reached (a dot and "n of m relays
// connected", a row that lists the relays, each opening its information sheet), and while the
// route is the built-in Tor, Tor's state in a row that opens the network settings and, when Tor
// may be blocked, the hint that switches to Snowflake.
ColumnLayout {
    id: relayStatus
    objectName: "relayStatus"
    spacing: 4

    // Not "status": in what the Loader below makes, that name is the Loader's own property.
    RelayStatusModel {
        id: statusModel
    }

    AbstractButton {
        id: torRow
        objectName: "torStatusRow"
        Layout.fillWidth: true
        visible: statusModel.showsTor
        hoverEnabled: true
        onClicked: statusModel.openTorSettings()
        PlainToolTip {
            visible: torRow.hovered
            text: qsTr("Settings ▸ Network")
        }
        contentItem: RowLayout {
            spacing: 6
            // Made only while Tor starts: the row shows a bar for no other state.
            Loader {
                active: statusModel.torPercent >= 0
                visible: active
                Layout.preferredWidth: 48
                sourceComponent: ProgressBar {
                    objectName: "torProgress"
                    from: 0
                    to: 100
                    value: statusModel.torPercent
                }
            }
            SymbolIcon {
                visible: statusModel.torIcon.length > 0
                name: statusModel.torIcon
                color: statusModel.torIconColor
                sourceSize: Qt.size(12, 12)
            }
            Label {
                objectName: "torStatusText"
                Layout.fillWidth: true
                text: statusModel.torText
                textFormat: Text.PlainText
                font.pixelSize: 11
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
        }
    }

    // While Tor may be blocked and bridges are never used: the switch to Snowflake.
    TorBlockedHint {
        objectName: "chatListTorBlockedHint"
        Layout.fillWidth: true
    }

    // Lists the relays; each opens its information sheet.
    AbstractButton {
        id: relayRow
        objectName: "relayStatusRow"
        Layout.fillWidth: true
        hoverEnabled: true
        enabled: statusModel.relayURLs.length > 0
        onClicked: relayList.open()
        PlainToolTip {
            visible: relayRow.hovered
            text: qsTr("Server information")
        }
        contentItem: RowLayout {
            spacing: 6
            Rectangle {
                objectName: "relayStatusDot"
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: statusModel.dotColor
            }
            Label {
                objectName: "relayStatusText"
                Layout.fillWidth: true
                text: statusModel.statusText
                textFormat: Text.PlainText
                font.pixelSize: 11
                opacity: 0.7
                elide: Text.ElideRight
            }
        }

        Popup {
            id: relayList
            objectName: "relayList"
            y: -height - 4
            width: Math.max(relayRow.width, 260)
            padding: 4
            contentItem: ColumnLayout {
                spacing: 0
                Repeater {
                    model: statusModel.relayURLs
                    delegate: ItemDelegate {
                        objectName: "relayInfoRow" + index
                        Layout.fillWidth: true
                        // The URL is data: drawn as plain text, never as the button's own text.
                        contentItem: Label {
                            text: modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.pixelSize: 12
                        }
                        onClicked: {
                            relayList.close()
                            statusModel.showRelayInfo(modelData)
                        }
                    }
                }
            }
        }
    }
}
