import QtQuick
import QtQuick.Controls.impl
import Ruvo.Common

// A symbol of the design, drawn from the icon theme in one colour (see the icon table, Icons).
IconImage {
    property string symbol
    name: Icons.name(symbol)
    sourceSize: Qt.size(16, 16)
    fillMode: Image.PreserveAspectFit
}
