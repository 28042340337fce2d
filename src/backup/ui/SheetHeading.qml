import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Ruvo.Common
import Ruvo.Backup

// A step's heading: its symbol (if any) and text, bold, coloured by the step's tone.
RowLayout {
    id: heading
    property string text
    property string symbol
    property int tone: BackupSession.Plain
    property real scale: 1.4
    readonly property color colour: tone === BackupSession.Success ? "#26a269"
                                    : tone === BackupSession.Failure ? "#c01c28"
                                    : palette.windowText

    Layout.fillWidth: true
    spacing: 8

    SymbolIcon {
        visible: heading.symbol.length > 0
        symbol: heading.symbol
        sourceSize: Qt.size(24, 24)
        color: heading.colour
    }
    Label {
        objectName: "sheetHeading"
        Layout.fillWidth: true
        text: heading.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.bold: true
        font.pointSize: Qt.application.font.pointSize * heading.scale
        color: heading.colour
    }
}
