import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Fusion.impl

// A menu entry that is one choice of several (a timer, a lifetime): drawn with a round
// indicator, as a choice among others rather than a box of its own to tick. Its `checked`
// comes from the model; a click only reports the choice.
MenuItem {
    id: item
    checkable: true
    indicator: RadioIndicator {
        x: item.mirrored ? item.width - width - item.rightPadding : item.leftPadding
        y: item.topPadding + (item.availableHeight - height) / 2
        control: item
        visible: item.checkable
    }
}
