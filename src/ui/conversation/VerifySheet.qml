import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation

// Comparing security codes with a contact, modal over the chat: the code as a grid and as a QR
// code for the contact to scan, the result of scanning theirs, and marking the contact verified
// (Return) or clearing the mark. It opens itself when made; `closed` (the popup's own) comes when
// it has closed, after which its presenter may destroy it.
PlainDialog {
    id: sheet
    objectName: "verifySheet"

    property string contactId
    // The QR scanner is shown over the sheet.
    property bool scanning: false
    readonly property VerifyModel model: verify

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 500
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 28

    Component.onCompleted: open()
    onOpened: content.forceActiveFocus()

    VerifyModel {
        id: verify
        objectName: "verifyModel"
        contactId: sheet.contactId
    }

    contentItem: ColumnLayout {
        id: content
        spacing: 18
        focus: true
        // Return marks the contact only while "Mark as Verified" is shown.
        Keys.onReturnPressed: if (!verify.verified) markButton.clicked()
        Keys.onEnterPressed: if (!verify.verified) markButton.clicked()

        SymbolIcon {
            objectName: "verifyShield"
            Layout.alignment: Qt.AlignHCenter
            symbol: verify.shieldSymbol
            sourceSize: Qt.size(40, 40)
            color: verify.verified ? "#26a269" : "#77767b"
        }
        Label {
            objectName: "verifyTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: verify.title
            textFormat: Text.PlainText
            font.bold: true
            font.pointSize: Qt.application.font.pointSize * 1.4
            elide: Text.ElideRight
        }
        Label {
            objectName: "verifyExplanation"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(420, content.width)
            horizontalAlignment: Text.AlignHCenter
            text: verify.explanation
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            opacity: 0.7
        }

        // The code, 3 rows of 4 groups; the digits can be selected and copied.
        Rectangle {
            objectName: "safetyCodeGrid"
            visible: verify.hasSafetyCode
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: grid.implicitWidth + 24
            implicitHeight: grid.implicitHeight + 24
            radius: 10
            color: Qt.rgba(0.5, 0.5, 0.5, 0.12)
            Accessible.role: Accessible.StaticText
            Accessible.name: verify.spokenCode
            TextEdit {
                id: grid
                objectName: "safetyCodeText"
                // The grid above reads the code out; its spacing means nothing spoken.
                Accessible.ignored: true
                anchors.centerIn: parent
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                horizontalAlignment: TextEdit.AlignHCenter
                font.family: "monospace"
                font.pointSize: Qt.application.font.pointSize * 1.25
                color: sheet.palette.windowText
                selectionColor: sheet.palette.highlight
                selectedTextColor: sheet.palette.highlightedText
                // 18 between columns is about three blanks of this font; 8 between rows.
                text: [0, 1, 2].map(r => verify.groups.slice(r * 4, r * 4 + 4).join("   ")).join("\n")
            }
        }
        Item {
            visible: verify.hasSafetyCode
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 150
            implicitHeight: 150
            QrCodeItem {
                id: qr
                objectName: "verifyQrCode"
                anchors.fill: parent
                text: verify.qrText
            }
            HoverHandler {
                id: qrHover
            }
            PlainToolTip {
                visible: qrHover.hovered
                text: verify.qrHelp
            }
        }

        RowLayout {
            objectName: "verifyResult"
            visible: verify.scanResult !== VerifyModel.None
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            readonly property color tint: verify.scanResult === VerifyModel.Match ? "#26a269"
                                                                                   : "#c01c28"
            SymbolIcon {
                symbol: verify.scanResultSymbol
                sourceSize: Qt.size(18, 18)
                color: parent.tint
            }
            Label {
                objectName: "verifyResultText"
                Layout.maximumWidth: 400
                text: verify.scanResultText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: parent.tint
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "verifyScanButton"
                text: qsTr("Scan Their Code…")
                icon.name: Icons.name("qrcode.viewfinder")
                onClicked: sheet.scanning = true
            }
            Item {
                Layout.fillWidth: true
            }
            Button {
                id: markButton
                objectName: "verifyMarkButton"
                visible: !verify.verified
                text: qsTr("Mark as Verified")
                highlighted: true
                onClicked: {
                    verify.markVerified()
                    sheet.close()
                }
            }
            Button {
                objectName: "verifyClearButton"
                visible: verify.verified
                text: qsTr("Clear Verification")
                onClicked: verify.clearVerification()
            }
            Button {
                objectName: "verifyCloseButton"
                text: qsTr("Close")
                onClicked: sheet.close()
            }
        }
    }

    // Not laid out: the scanner is a sheet of its own over this one.
    Loader {
        objectName: "verifyScannerSlot"
        visible: false
        active: sheet.scanning
        sourceComponent: QrScannerSheet {
            title: verify.scannerTitle
            codeTest: text => verify.checkScannedCode(text)
            onClosed: {
                sheet.scanning = false
                content.forceActiveFocus()
            }
        }
    }
}
