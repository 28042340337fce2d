import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Settings

// While Tor may be blocked and bridges are never used: a hint and a switch to Snowflake.
ColumnLayout {
    id: hint
    objectName: "torBlockedHint"
    visible: blocked.shown
    spacing: 4

    TorBlockedHintModel {
        id: blocked
    }

    RowLayout {
        spacing: 4
        SymbolIcon {
            symbol: "hand.raised.fill"
            color: "#f08c00"
            sourceSize: Qt.size(12, 12)
        }
        Label {
            text: qsTr("This network may block Tor.")
            textFormat: Text.PlainText
            font.pixelSize: 11
        }
    }
    Button {
        id: trySnowflake
        objectName: "trySnowflakeButton"
        text: qsTr("Try Snowflake")
        font.pixelSize: 11
        hoverEnabled: true
        onClicked: blocked.trySnowflake()
        PlainToolTip {
            visible: trySnowflake.hovered
            text: qsTr("Connect to Tor through Snowflake, which looks like a video call. Change it in Settings ▸ Network.")
        }
    }
}
