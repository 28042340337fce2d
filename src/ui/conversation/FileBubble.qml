import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation

// A file message in a chat: thumbnail, type icon, name, status line and progress, the action of
// its state, a context menu to open or save it, and the in-app preview of images and plain text.
Item {
    id: bubble
    objectName: "fileBubble"

    // The chat's contact id (empty in a group) and the message's id (upper case, no braces).
    property string contactId
    property string messageId

    implicitWidth: Math.min(320, stack.implicitWidth + 20)
    implicitHeight: stack.implicitHeight + 20

    FileBubbleModel {
        id: fileModel
        contactId: bubble.contactId
        messageId: bubble.messageId
    }

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Qt.rgba(bubble.palette.mid.r, bubble.palette.mid.g, bubble.palette.mid.b,
                       fileModel.outgoing ? 0.9 : 0.6)
        border.width: 1
        border.color: fileModel.outgoing
                      ? Qt.rgba(bubble.palette.highlight.r, bubble.palette.highlight.g,
                                bubble.palette.highlight.b, 0.6)
                      : "transparent"
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: if (fileModel.canOpen) contextMenu.popup()
    }

    ColumnLayout {
        id: stack
        x: 10
        y: 10
        width: Math.min(300, implicitWidth)
        spacing: 8

        ThumbnailImage {
            id: thumbnail
            objectName: "fileThumbnail"
            visible: fileModel.hasThumbnail
            image: fileModel.thumbnail
            radius: 10
            readonly property real fit: Math.min(1, 280 / Math.max(1, implicitWidth),
                                                 280 / Math.max(1, implicitHeight))
            Layout.preferredWidth: implicitWidth * fit
            Layout.preferredHeight: implicitHeight * fit
            TapHandler {
                onTapped: fileModel.open()
            }
        }

        RowLayout {
            spacing: 10

            IconImage {
                objectName: "fileIcon"
                name: fileModel.iconName
                sourceSize: Qt.size(32, 32)
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
            }

            // A fixed width: the status line wraps inside it and the bubble grows to fit.
            Column {
                spacing: 2
                Layout.preferredWidth: 150

                Label {
                    objectName: "fileName"
                    width: parent.width
                    text: fileModel.name
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                }
                Label {
                    objectName: "fileStatus"
                    width: parent.width
                    text: fileModel.statusLine
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: Qt.application.font.pointSize * 0.85
                    opacity: 0.7
                }
                ProgressBar {
                    objectName: "fileProgress"
                    visible: fileModel.showsProgress
                    width: parent.width
                    from: 0
                    to: 1
                    value: fileModel.progress
                }
            }

            Item {
                Layout.minimumWidth: 4
                Layout.fillWidth: true
            }

            Button {
                objectName: "fileAction"
                visible: fileModel.action !== FileBubbleModel.None
                enabled: !fileModel.busy
                text: fileModel.actionText // lint: app text
                onClicked: fileModel.performAction()
            }
        }

        Label {
            objectName: "fileProblem"
            visible: fileModel.problem.length > 0
            text: fileModel.problem
            textFormat: Text.PlainText
            color: "#d70015"
            font.pointSize: Qt.application.font.pointSize * 0.85
        }
        Label {
            objectName: "fileProblemReason"
            visible: fileModel.problemReason.length > 0
            Layout.fillWidth: true
            Layout.maximumWidth: 280
            text: fileModel.problemReason
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pointSize: Qt.application.font.pointSize * 0.85
            opacity: 0.8
        }
    }

    Menu {
        id: contextMenu
        objectName: "fileContextMenu"
        MenuItem {
            objectName: "fileOpenItem"
            text: qsTr("Open")
            onTriggered: fileModel.open()
        }
        MenuItem {
            objectName: "fileSaveAsItem"
            text: qsTr("Save As…")
            onTriggered: fileModel.saveAs()
        }
    }

    Connections {
        target: fileModel
        function onPreviewChanged() {
            if (fileModel.preview !== FileBubbleModel.None)
                preview.open()
            else
                preview.close()
        }
    }

    // The in-app preview: images and plain text never leave the app to be shown.
    PlainDialog {
        id: preview
        objectName: "filePreview"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: fileModel.name
        width: Math.min(parent ? parent.width - 80 : 800, 900)
        height: Math.min(parent ? parent.height - 80 : 600, 700)
        standardButtons: Dialog.Close
        onClosed: fileModel.closePreview()

        Image {
            objectName: "filePreviewImage"
            anchors.fill: parent
            visible: fileModel.preview === FileBubbleModel.Image
            source: fileModel.preview === FileBubbleModel.Image ? fileModel.previewImage : ""
            asynchronous: true
            autoTransform: true
            fillMode: Image.PreserveAspectFit
            // Decoded at most at this size: a huge image must not take the memory.
            sourceSize: Qt.size(2048, 2048)
        }
        ScrollView {
            anchors.fill: parent
            visible: fileModel.preview === FileBubbleModel.Text
            TextArea {
                objectName: "filePreviewText"
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: fileModel.previewText
            }
        }
    }
}
