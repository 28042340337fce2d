import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation

// The abuse report, modal over its presenter: the messages the reported person sent (tick the
// ones to quote), a note, "Also block" and "Write Report Email…", which opens a draft in the
// user's mail app (Return runs it). Reports a contact, or a member of a group. It opens itself
// when made; `closed` (the popup's own) comes when it has closed, after which its presenter may
// destroy it.
PlainDialog {
    id: sheet
    objectName: "reportSheet"

    // A contact's id; or a group's id with a member's id and name.
    property string contactId
    property string groupId
    property string memberId
    property string memberName
    readonly property ReportModel model: report

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 480
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 24

    Component.onCompleted: open()
    onOpened: content.forceActiveFocus()

    ReportModel {
        id: report
        objectName: "reportModel"
        contactId: sheet.contactId
        groupId: sheet.groupId
        memberId: sheet.memberId
        memberName: sheet.memberName
        onFinished: sheet.close()
    }

    contentItem: ColumnLayout {
        id: content
        spacing: 14
        focus: true
        Keys.onReturnPressed: report.writeReport()
        Keys.onEnterPressed: report.writeReport()

        RowLayout {
            spacing: 8
            SymbolIcon {
                symbol: "exclamationmark.bubble"
                sourceSize: Qt.size(22, 22)
                color: reportTitle.color
            }
            Label {
                id: reportTitle
                objectName: "reportTitle"
                Layout.fillWidth: true
                text: report.title
                textFormat: Text.PlainText
                font.bold: true
                font.pointSize: Qt.application.font.pointSize * 1.4
                elide: Text.ElideRight
            }
        }
        Label {
            objectName: "reportExplanation"
            Layout.fillWidth: true
            text: report.explanation
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            opacity: 0.7
        }

        Label {
            visible: report.count > 0
            text: qsTr("Include their messages:")
            textFormat: Text.PlainText
            font.bold: true
        }
        ColumnLayout {
            objectName: "reportMessages"
            visible: report.count > 0
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: report
                // A check box, and beside it the quote (two lines at most) and its date.
                delegate: RowLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    CheckBox {
                        objectName: "reportMessage" + index
                        Layout.alignment: Qt.AlignTop
                        checked: model.included
                        onToggled: report.setIncluded(model.messageId, checked)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                        spacing: 2
                        Label {
                            objectName: "reportMessageQuote"
                            Layout.fillWidth: true
                            text: model.quote
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Label {
                            text: model.dateText
                            textFormat: Text.PlainText
                            font.pointSize: Qt.application.font.pointSize * 0.85
                            opacity: 0.7
                        }
                    }
                }
            }
        }
        Label {
            objectName: "reportNoMessages"
            visible: report.count === 0
            Layout.fillWidth: true
            text: report.noMessagesText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            opacity: 0.7
        }

        Label {
            text: qsTr("What happened? (optional)")
            textFormat: Text.PlainText
            font.bold: true
        }
        ScrollView {
            id: noteScroll
            Layout.fillWidth: true
            // Grows with the note from three lines to six, then scrolls.
            readonly property real lineHeight: noteFont.height
            Layout.preferredHeight: Math.min(Math.max(note.contentHeight, 3 * lineHeight),
                                             6 * lineHeight) + note.topPadding + note.bottomPadding
            FontMetrics {
                id: noteFont
                font: note.font
            }
            TextArea {
                id: note
                objectName: "reportNote"
                text: report.note
                wrapMode: TextEdit.Wrap
                background: Rectangle {
                    radius: 4
                    color: sheet.palette.base
                    border.color: note.activeFocus ? sheet.palette.highlight : sheet.palette.mid
                }
                onTextChanged: report.note = text
                // Return writes a line break in the note; Ctrl+Return writes the report.
                Keys.onPressed: (event) => {
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                            && (event.modifiers & Qt.ControlModifier)) {
                        report.writeReport()
                        event.accepted = true
                    }
                }
            }
        }

        PlainCheckBox {
            objectName: "reportAlsoBlock"
            Layout.fillWidth: true
            text: report.alsoBlockText
            checked: report.alsoBlock
            enabled: !report.alreadyBlocked
            onToggled: report.alsoBlock = checked
        }

        RowLayout {
            Layout.fillWidth: true
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "reportCancel"
                text: qsTr("Cancel")
                onClicked: sheet.close()
            }
            Button {
                objectName: "reportWrite"
                text: qsTr("Write Report Email…")
                highlighted: true
                enabled: !report.writing
                onClicked: report.writeReport()
            }
        }
    }

    // Shown exactly while the mail app could not be opened; "OK" closes it and the sheet.
    PlainDialog {
        id: mailAlert
        objectName: "reportMailAlert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(400, parent ? parent.width - 48 : 400)
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: report.couldNotOpenMail
        title: report.mailAlertTitle
        contentItem: Label {
            objectName: "reportMailAlertText"
            leftPadding: 6
            rightPadding: 6
            text: report.mailAlertText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "reportMailAlertOk"
                text: qsTr("OK")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: report.dismissMailAlert()
            }
        }
    }
}
