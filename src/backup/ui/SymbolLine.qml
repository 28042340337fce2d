import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Ruvo.Common

// One line of a sheet's list: a symbol and its text, wrapped beside it.
RowLayout {
    id: line
    property string symbol
    property string text

    Layout.fillWidth: true
    spacing: 8

    SymbolIcon {
        Layout.alignment: Qt.AlignTop
        symbol: line.symbol
        color: palette.windowText
    }
    Label {
        Layout.fillWidth: true
        text: line.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
}
