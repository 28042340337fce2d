import QtQuick

// Three bars, 9, 13 and 17 high, bottom-aligned in a 22 by 18 frame: as many filled with the
// level's colour as the level reaches, the rest dim. One element for accessibility.
Item {
    id: meter
    property int filledBars: 0
    property color levelColor: "orange"
    property string accessibleName
    implicitWidth: 22
    implicitHeight: 18
    Accessible.role: Accessible.Indicator
    Accessible.name: accessibleName

    Row {
        anchors.bottom: parent.bottom
        spacing: 2
        Repeater {
            model: 3
            delegate: Rectangle {
                objectName: "meterBar" + index
                anchors.bottom: parent ? parent.bottom : undefined
                width: 5
                height: 4 * (index + 1) + 5
                radius: 1.5
                // Dim: the secondary grey at 25 %.
                color: index < meter.filledBars ? meter.levelColor : Qt.rgba(0.557, 0.557, 0.576, 0.25)
                Accessible.ignored: true
            }
        }
    }
}
