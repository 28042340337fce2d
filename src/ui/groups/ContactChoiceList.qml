import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Groups

// The contacts a group sheet lets the user tick: one plain check box per contact with, under the
// name of one that can't be ticked, why not; `emptyText` in the middle when it is not empty.
ListView {
    id: list
    property ContactChoiceModel choices
    property string emptyText

    clip: true
    model: choices
    spacing: 2
    ScrollBar.vertical: ScrollBar {}

    delegate: ColumnLayout {
        width: ListView.view.width
        spacing: 0
        PlainCheckBox {
            objectName: "contactChoice_" + model.name
            Layout.fillWidth: true
            text: model.name
            checked: model.ticked
            enabled: model.enabled
            onToggled: {
                list.choices.setTicked(model.id, checked)
                // The model decides; the box shows what it kept.
                checked = Qt.binding(() => model.ticked)
            }
        }
        Label {
            objectName: "contactChoiceNote"
            visible: text.length > 0
            Layout.leftMargin: 32
            text: model.note
            textFormat: Text.PlainText
            font.pointSize: Qt.application.font.pointSize * 0.85
            opacity: 0.6
        }
    }

    Label {
        objectName: "contactChoiceEmpty"
        anchors.centerIn: parent
        width: parent.width - 32
        visible: list.emptyText.length > 0
        text: list.emptyText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        opacity: 0.6
    }
}
