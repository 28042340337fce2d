import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Groups

// In place of the group's conversation while it is an invitation: who invited the user and who
// is in the group, what joining shows the others, the error of a failed join, and the answers
// "Decline" and "Join Group" (Return).
ScrollView {
    id: panel
    objectName: "groupInvitationPanel"

    // The group's id (upper case, no braces).
    property string groupId

    contentWidth: availableWidth
    contentHeight: holder.height
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    GroupInvitationPanelModel {
        id: panelModel
        objectName: "groupInvitationPanelModel"
        groupId: panel.groupId
    }

    Item {
        id: holder
        width: panel.availableWidth
        height: content.implicitHeight + 48

        ColumnLayout {
            id: content
            // Centred when it fits, scrolled from the top when it does not.
            x: 24
            y: Math.max(24, (panel.availableHeight - implicitHeight) / 2)
            width: parent.width - 48
            spacing: 14

            SymbolIcon {
                Layout.alignment: Qt.AlignHCenter
                symbol: "person.3.fill"
                color: panel.palette.highlight
                sourceSize: Qt.size(48, 48)
            }
            Label {
                objectName: "groupInvitationTitle"
                Layout.fillWidth: true
                text: panelModel.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.bold: true
                font.pointSize: Qt.application.font.pointSize * 1.3
            }
            Label {
                objectName: "groupInvitationText"
                Layout.fillWidth: true
                text: panelModel.invitationText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Label {
                objectName: "groupInvitationNotice"
                Layout.fillWidth: true
                text: qsTr("Everyone in the group will see the name in Settings ▸ Profile, and can read what you send there.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pointSize: Qt.application.font.pointSize * 0.85
                opacity: 0.7
            }
            Label {
                objectName: "groupInvitationError"
                visible: panelModel.error.length > 0
                Layout.fillWidth: true
                text: panelModel.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: "#c01c28"
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 10
                Button {
                    objectName: "declineGroupButton"
                    text: qsTr("Decline")
                    onClicked: panelModel.decline()
                }
                Button {
                    id: joinButton
                    objectName: "joinGroupButton"
                    text: qsTr("Join Group")
                    highlighted: true
                    onClicked: panelModel.join()
                }
            }
        }
    }

    // "Join Group" is the default action.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: panel.visible
        onActivated: panelModel.join()
    }
}
