import QtQuick
import QtQuick.Controls

// A tool tip whose text is shown as plain text (the default one reads markup).
ToolTip {
    id: tip
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        color: tip.palette.toolTipText
        wrapMode: Text.Wrap
    }
}
