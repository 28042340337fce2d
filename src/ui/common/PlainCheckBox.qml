import QtQuick
import QtQuick.Controls

// A check box whose label is shown as plain text (the default label reads markup).
CheckBox {
    id: box
    contentItem: Text {
        text: box.text
        textFormat: Text.PlainText
        font: box.font
        color: box.palette.windowText
        opacity: box.enabled ? 1.0 : 0.5
        verticalAlignment: Text.AlignVCenter
        leftPadding: box.indicator && !box.mirrored ? box.indicator.width + box.spacing : 0
        rightPadding: box.indicator && box.mirrored ? box.indicator.width + box.spacing : 0
        wrapMode: Text.Wrap
    }
}
