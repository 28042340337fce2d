import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Settings

// The privacy of each way of reaching relays, the chosen one tinted. It only displays.
ColumnLayout {
    id: comparison
    objectName: "connectionComparison"
    spacing: 10

    ConnectionComparisonModel {
        id: rows
    }

    Item {
        implicitHeight: 4
    }
    Label {
        text: qsTr("Privacy of your connection")
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.bold: true
        opacity: 0.6
    }
    Repeater {
        model: rows
        delegate: Rectangle {
            objectName: "comparisonRow" + index
            property bool selected: model.selected
            Layout.fillWidth: true
            implicitHeight: rowContent.implicitHeight + 16
            radius: 8
            color: selected ? Qt.rgba(palette.highlight.r, palette.highlight.g,
                                      palette.highlight.b, 0.12)
                            : "transparent"
            RowLayout {
                id: rowContent
                anchors.fill: parent
                anchors.margins: 8
                spacing: 10
                SecurityMeter {
                    objectName: "comparisonMeter" + index
                    Layout.alignment: Qt.AlignTop
                    filledBars: model.filledBars
                    levelColor: model.levelColor
                    accessibleName: model.meterName
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 2
                    Row {
                        Label {
                            objectName: "comparisonName" + index
                            text: model.name + ": "
                            textFormat: Text.PlainText
                            font.bold: true
                        }
                        Label {
                            objectName: "comparisonRating" + index
                            text: model.rating
                            textFormat: Text.PlainText
                            color: model.levelColor
                        }
                    }
                    Label {
                        objectName: "comparisonDetail" + index
                        Layout.fillWidth: true
                        text: model.detail
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        opacity: 0.6
                    }
                }
            }
        }
    }
    Label {
        Layout.fillWidth: true
        text: qsTr("Message content is end-to-end encrypted the same way with every option. This rating is about hiding where you connect from and who you talk to.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        opacity: 0.6
    }
    Item {
        implicitHeight: 4
    }
}
