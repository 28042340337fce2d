import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation

// Over the composer while a sent text has waited over two minutes: why, and a connection check.
Rectangle {
    id: banner
    objectName: "slowSendingBanner"
    property string contactId

    visible: bannerModel.visible
    implicitHeight: visible ? row.implicitHeight + 20 : 0
    color: Qt.rgba(1.0, 0.58, 0.0, 0.08)

    SlowSendingBannerModel {
        id: bannerModel
        objectName: "slowSendingBannerModel"
        contactId: banner.contactId
    }

    RowLayout {
        id: row
        x: 14
        y: 10
        width: parent.width - 28
        spacing: 10
        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            symbol: "exclamationmark.icloud"
            color: "#e66100"
            sourceSize: Qt.size(20, 20)
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4
            Label {
                objectName: "slowSendingTitle"
                text: bannerModel.title
                textFormat: Text.PlainText
                font.bold: true
            }
            Label {
                objectName: "slowSendingExplanation"
                Layout.fillWidth: true
                text: bannerModel.explanation
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                opacity: 0.7
            }
            Label {
                objectName: "slowSendingResult"
                Layout.fillWidth: true
                visible: bannerModel.result.length > 0
                text: bannerModel.result
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
        }
        Button {
            objectName: "checkConnectionButton"
            Layout.alignment: Qt.AlignTop
            Layout.leftMargin: 8
            text: bannerModel.checkText // lint: app text
            enabled: bannerModel.checkEnabled
            onClicked: bannerModel.checkConnection()
        }
    }
}
