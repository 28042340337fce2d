import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Settings

// The "Bridges" section: the bridge mode, what it means, and the editor of the user's own lines.
ColumnLayout {
    id: section
    objectName: "torBridgeSettings"
    spacing: 8

    TorBridgeModel {
        id: bridges
        shown: section.visible
    }

    Label {
        text: qsTr("Bridges")
        textFormat: Text.PlainText
        font.bold: true
    }
    RowLayout {
        spacing: 8
        Label {
            text: qsTr("Use bridges")
            textFormat: Text.PlainText
        }
        ComboBox {
            objectName: "bridgeModePicker"
            Layout.fillWidth: true
            model: bridges.modeNames
            currentIndex: bridges.modeIndex
            onActivated: index => bridges.modeIndex = index
        }
    }
    Label {
        objectName: "bridgeExplanation"
        Layout.fillWidth: true
        text: bridges.explanation
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        opacity: 0.6
    }
    ColumnLayout {
        visible: bridges.showsEditor
        Layout.fillWidth: true
        spacing: 6
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(70, Math.min(editor.implicitHeight, 160))
            TextArea {
                id: editor
                objectName: "bridgeLinesEditor"
                textFormat: TextEdit.PlainText
                font.family: "monospace"
                font.pixelSize: 11
                wrapMode: TextEdit.WrapAnywhere
                selectByMouse: true
                Accessible.name: qsTr("Bridge lines")
                background: Rectangle {
                    color: palette.base
                    border.color: palette.mid
                    radius: 2
                }
                text: bridges.draft
                onTextChanged: bridges.draft = text
            }
        }
        RowLayout {
            visible: bridges.problem.length > 0
            spacing: 4
            SymbolIcon {
                symbol: "exclamationmark.triangle.fill"
                color: "#d93025"
                sourceSize: Qt.size(12, 12)
            }
            Label {
                objectName: "bridgeProblem"
                Layout.fillWidth: true
                text: bridges.problem
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#d93025"
                font.pixelSize: 11
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "bridgeLink"
                text: bridges.linkTitle
                textFormat: Text.PlainText
                color: palette.link
                font.underline: linkArea.hovered
                HoverHandler {
                    id: linkArea
                    cursorShape: Qt.PointingHandCursor
                }
                TapHandler {
                    onTapped: bridges.openLink()
                }
            }
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "useBridgesButton"
                text: qsTr("Use These Bridges")
                enabled: bridges.useEnabled
                onClicked: bridges.useBridges()
            }
        }
    }
}
