import QtQuick
import QtQuick.Controls.impl
import Ruvo.Common

// A symbol of the design, drawn from the icon theme in one colour (see the icon table, Icons).
// No symbol draws nothing and loads nothing: a mark that is off need not be read from the disk.
IconImage {
    property string symbol
    name: symbol.length > 0 ? Icons.name(symbol) : ""
    sourceSize: Qt.size(16, 16)
    fillMode: Image.PreserveAspectFit
}
