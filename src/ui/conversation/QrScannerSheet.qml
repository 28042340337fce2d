import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Ruvo.Common
import Ruvo.Conversation

// The QR scanner, modal over its caller: the camera's picture while the sheet is shown (or why
// there is none), "Scan from Image…" and "Cancel". Every decoded text goes to `codeTest`, a
// function from text to bool; the first text it accepts closes the sheet. It opens itself when
// made; `closed` (the popup's own) comes when it has closed, after which its presenter may
// destroy it.
PlainDialog {
    id: sheet
    objectName: "qrScannerSheet"

    // Takes a decoded text; returns true when it is the code wanted.
    property var codeTest
    readonly property QrScannerModel model: scanner

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 22
    topPadding: 14

    Component.onCompleted: open()

    QrScannerModel {
        id: scanner
        active: sheet.visible
        videoSink: preview.videoSink
        codeTest: sheet.codeTest
        onAccepted: sheet.close()
    }

    contentItem: ColumnLayout {
        spacing: 14

        Rectangle {
            objectName: "cameraArea"
            Layout.preferredWidth: 420
            Layout.preferredHeight: 315
            Layout.alignment: Qt.AlignHCenter
            color: "black"
            radius: 12
            clip: true

            VideoOutput {
                id: preview
                objectName: "cameraPreview"
                anchors.fill: parent
                anchors.margins: 6
                visible: !scanner.cameraDenied
                fillMode: VideoOutput.PreserveAspectCrop
            }
            ColumnLayout {
                objectName: "cameraUnavailable"
                visible: scanner.cameraDenied
                anchors.centerIn: parent
                width: parent.width - 60
                spacing: 8

                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    symbol: "video.slash"
                    sourceSize: Qt.size(40, 40)
                    color: "#c0bfbc"
                }
                Label {
                    objectName: "cameraUnavailableTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: scanner.cameraUnavailableTitle
                    textFormat: Text.PlainText
                    font.bold: true
                    font.pointSize: Qt.application.font.pointSize * 1.3
                    color: "white"
                }
                Label {
                    objectName: "cameraUnavailableText"
                    Layout.fillWidth: true
                    text: scanner.cameraUnavailableText
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    color: "#c0bfbc"
                }
            }
        }

        Label {
            objectName: "scannerMessage"
            visible: scanner.message.length > 0
            Layout.fillWidth: true
            text: scanner.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "#c64600"
        }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "scanFromImageButton"
                text: qsTr("Scan from Image…")
                icon.name: Icons.name("photo")
                enabled: !scanner.importing
                onClicked: scanner.scanFromImage()
            }
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "scannerCancelButton"
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
        }
    }
}
