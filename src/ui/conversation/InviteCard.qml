import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Ruvo.Conversation

// One invite link to hand on: what it is, the link as a QR code, when it expires and a button
// that copies it. It has no padding or background of its own: its user places it.
ColumnLayout {
    id: card
    objectName: "inviteCard"

    property string link
    // When the invitation expires; an invalid date hides the expiry line.
    property date expiresAt

    spacing: 14

    InviteCardModel {
        id: cardModel
        link: card.link
        expiresAt: card.expiresAt
    }

    Label {
        objectName: "inviteCardTitle"
        Layout.alignment: Qt.AlignHCenter
        text: qsTr("Share this one-time invite")
        textFormat: Text.PlainText
        font.bold: true
        font.pointSize: Qt.application.font.pointSize * 1.3
    }
    Label {
        objectName: "inviteCardExplanation"
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 420
        Layout.preferredWidth: Math.min(implicitWidth, 420)
        text: qsTr("Show the QR code in person, or send the link over a channel you trust. It works once: after someone connects, it's destroyed.")
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        opacity: 0.7
    }
    Item {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 260
        Layout.preferredHeight: 260
        QrCodeItem {
            id: code
            objectName: "inviteQrCode"
            anchors.fill: parent
            text: card.link
            visible: hasCode
        }
        Label {
            objectName: "inviteTooLongLabel"
            anchors.fill: parent
            visible: code.tooLong
            text: qsTr("Invite is too long for a QR code. Use the link instead.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            opacity: 0.7
        }
    }
    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        visible: cardModel.hasExpiry
        opacity: 0.7
        IconImage {
            name: "document-open-recent-symbolic"
            sourceSize: Qt.size(16, 16)
            color: expiry.color
        }
        Label {
            id: expiry
            objectName: "inviteExpiryLabel"
            text: cardModel.expiryText
            textFormat: Text.PlainText
        }
    }
    Button {
        objectName: "copyLinkButton"
        Layout.alignment: Qt.AlignHCenter
        text: cardModel.copyTitle
        icon.name: cardModel.copyIcon
        onClicked: cardModel.copy()
    }
}
