import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Settings

// Tor's state: a bar while it starts, else an icon, and the text with the bridge route; under it
// the line saying the network blocks Tor once the automatic escalation uses bridges.
ColumnLayout {
    id: row
    objectName: "torStatus"
    spacing: 2

    TorStatusModel {
        id: tor
    }

    RowLayout {
        spacing: 6
        Loader {
            active: tor.percent >= 0
            visible: active
            Layout.preferredWidth: 80
            sourceComponent: ProgressBar {
                objectName: "networkTorProgress"
                from: 0
                to: 100
                value: tor.percent
            }
        }
        SymbolIcon {
            visible: tor.icon.length > 0
            name: tor.icon
            color: tor.iconColor
            sourceSize: Qt.size(14, 14)
        }
        Label {
            objectName: "networkTorStatusText"
            Layout.fillWidth: true
            text: tor.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }
    Label {
        objectName: "networkTorBlockedLine"
        visible: tor.blockedLine.length > 0
        text: tor.blockedLine
        textFormat: Text.PlainText
        font.pixelSize: 11
        opacity: 0.6
    }
}
