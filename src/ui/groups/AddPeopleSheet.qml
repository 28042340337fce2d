import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Groups

// Inviting more of the creator's contacts into a group, modal over the information sheet: the
// contacts who could still come, ticked up to the room there was when the sheet was made, and
// "Invite" (Return). It opens itself when made and closes once the invitations went out or on
// Cancel (Escape); `closed` (the popup's own) comes when it has closed.
PlainDialog {
    id: sheet
    objectName: "addPeopleSheet"

    property string groupId
    // Fixed when the sheet is made.
    property int spaceLeft
    readonly property AddPeopleModel model: adding

    parent: Overlay.overlay
    anchors.centerIn: parent
    title: adding.title
    width: Math.min(400, parent ? parent.width - 24 : 400)
    height: Math.max(380, Math.min(480, parent ? parent.height - 24 : 480))
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 16

    Component.onCompleted: {
        adding.spaceLeft = spaceLeft
        adding.groupId = groupId
        open()
    }
    onOpened: content.forceActiveFocus()

    AddPeopleModel {
        id: adding
        objectName: "addPeopleModel"
        onCloseRequested: sheet.close()
    }

    contentItem: ColumnLayout {
        id: content
        spacing: 10
        focus: true
        Keys.onReturnPressed: if (adding.inviteEnabled) adding.invite()
        Keys.onEnterPressed: if (adding.inviteEnabled) adding.invite()

        Label {
            objectName: "addPeopleRoom"
            text: adding.roomText
            textFormat: Text.PlainText
            opacity: 0.7
        }
        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            padding: 0
            ContactChoiceList {
                objectName: "addPeopleContacts"
                anchors.fill: parent
                choices: adding.contacts
                emptyText: adding.showsEmptyText ? adding.emptyText : ""
            }
        }
        Label {
            objectName: "addPeopleError"
            Layout.fillWidth: true
            visible: text.length > 0
            text: adding.error
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: "#c01c28"
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "addPeopleCancelButton"
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            Button {
                objectName: "inviteButton"
                text: qsTr("Invite")
                highlighted: true
                enabled: adding.inviteEnabled
                onClicked: adding.invite()
            }
        }
    }
}
