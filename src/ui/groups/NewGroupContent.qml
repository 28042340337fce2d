import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Groups

// What the new-group sheet shows: the name, the connected contacts to tick, the counter and
// "Create Group" (Return). A group that is made is selected and `closeRequested` asks the
// presenter to close the sheet; Cancel asks the same. Made afresh each time the sheet appears.
Item {
    id: content
    objectName: "newGroupContent"

    signal closeRequested()

    // Takes nothing; runs what Return does.
    function defaultAction() {
        if (sheetModel.canCreate)
            sheetModel.create()
    }
    function focusFirstField() { nameField.forceActiveFocus() }

    implicitWidth: 440
    implicitHeight: 480
    Keys.onReturnPressed: content.defaultAction()
    Keys.onEnterPressed: content.defaultAction()

    NewGroupSheetModel {
        id: sheetModel
        objectName: "newGroupSheetModel"
        onCloseRequested: content.closeRequested()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        Label {
            objectName: "newGroupTitle"
            text: qsTr("New Group")
            textFormat: Text.PlainText
            font.bold: true
            font.pointSize: Qt.application.font.pointSize * 1.3
        }
        TextField {
            id: nameField
            objectName: "groupNameField"
            Layout.fillWidth: true
            placeholderText: qsTr("Group name")
            text: sheetModel.name
            onTextChanged: sheetModel.name = text
            Keys.onReturnPressed: content.defaultAction()
            Keys.onEnterPressed: content.defaultAction()
        }
        Label {
            objectName: "newGroupNote"
            Layout.fillWidth: true
            text: sheetModel.noteText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            opacity: 0.7
        }
        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            padding: 0
            ContactChoiceList {
                objectName: "newGroupContacts"
                anchors.fill: parent
                choices: sheetModel.contacts
                emptyText: sheetModel.showsEmptyText ? sheetModel.emptyText : ""
            }
        }
        Label {
            objectName: "newGroupError"
            Layout.fillWidth: true
            visible: text.length > 0
            text: sheetModel.error
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "#c01c28"
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "newGroupCounter"
                text: sheetModel.counterText
                textFormat: Text.PlainText
                font.pointSize: Qt.application.font.pointSize * 0.9
                opacity: 0.7
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "newGroupCancelButton"
                text: qsTr("Cancel")
                onClicked: content.closeRequested()
            }
            Button {
                objectName: "createGroupButton"
                text: qsTr("Create Group")
                highlighted: true
                enabled: sheetModel.canCreate
                onClicked: sheetModel.create()
            }
        }
    }
}
