import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation

// In place of the conversation while a contact is an invitation: the invite card again with
// "Cancel Invite", the note that it expired with "Remove", or that it is unavailable.
ScrollView {
    id: panel
    objectName: "invitationPanel"

    // The contact's id (upper case, no braces).
    property string contactId

    contentWidth: availableWidth
    contentHeight: holder.height
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    InvitationPanelModel {
        id: panelModel
        contactId: panel.contactId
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
            spacing: 16

            // Expired: what happened and the way out.
            IconImage {
                visible: panelModel.mode === InvitationPanelModel.Expired
                Layout.alignment: Qt.AlignHCenter
                name: "appointment-missed-symbolic"
                sourceSize: Qt.size(48, 48)
                color: panel.palette.windowText
                opacity: 0.6
            }
            Label {
                objectName: "inviteExpiredTitle"
                visible: panelModel.mode === InvitationPanelModel.Expired
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Invite expired")
                textFormat: Text.PlainText
                font.bold: true
                font.pointSize: Qt.application.font.pointSize * 1.3
            }
            Label {
                objectName: "inviteExpiredDescription"
                visible: panelModel.mode === InvitationPanelModel.Expired
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 420
                Layout.fillWidth: true
                text: panelModel.expiredDescription
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                opacity: 0.7
            }
            Button {
                objectName: "removeInviteButton"
                visible: panelModel.mode === InvitationPanelModel.Expired
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Remove")
                onClicked: panelModel.removeInvite()
            }

            // Unavailable: the link cannot be shown.
            IconImage {
                visible: panelModel.mode === InvitationPanelModel.Unavailable
                Layout.alignment: Qt.AlignHCenter
                name: "dialog-warning-symbolic"
                sourceSize: Qt.size(48, 48)
                color: panel.palette.windowText
                opacity: 0.6
            }
            Label {
                objectName: "inviteUnavailableTitle"
                visible: panelModel.mode === InvitationPanelModel.Unavailable
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Invite unavailable")
                textFormat: Text.PlainText
                font.bold: true
                font.pointSize: Qt.application.font.pointSize * 1.3
            }

            // Waiting: the card again, and a way to take the invite back.
            Loader {
                objectName: "invitationPanelCard"
                active: panelModel.mode === InvitationPanelModel.Card
                visible: active
                Layout.alignment: Qt.AlignHCenter
                sourceComponent: InviteCard {
                    link: panelModel.link
                    expiresAt: panelModel.expiresAt
                }
            }
            Button {
                id: cancelInvite
                objectName: "cancelInviteButton"
                visible: panelModel.mode === InvitationPanelModel.Card
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Cancel Invite")
                palette.buttonText: "#c01c28"
                onClicked: panelModel.confirmCancel = true
            }
        }
    }

    Connections {
        target: panelModel
        function onConfirmCancelChanged() {
            if (panelModel.confirmCancel) confirmation.open()
        }
    }

    PlainDialog {
        id: confirmation
        objectName: "cancelInviteDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 48 : 420)
        modal: true
        title: qsTr("Cancel this invite?")
        onClosed: panelModel.confirmCancel = false

        contentItem: Label {
            objectName: "cancelInviteMessage"
            text: qsTr("The link stops working right away, even if you've already sent it.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "cancelInviteDialogCancel"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "cancelInviteConfirm"
                text: qsTr("Cancel Invite")
                palette.buttonText: "#c01c28"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    confirmation.close()
                    panelModel.removeInvite()
                }
            }
        }
    }
}
