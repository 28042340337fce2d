import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation
import Ruvo.Groups

// Who is in a group, modal over the main window: the members with their roles and codes, the
// creator's unanswered invitations, blocking, reporting and (for the creator while the group can
// send) removing members and adding people. "Done" (Return) closes it. It opens itself when made;
// `closed` (the popup's own) comes when it has closed, after which its presenter may destroy it.
PlainDialog {
    id: sheet
    objectName: "groupInfoSheet"

    property string groupId
    readonly property GroupInfoModel model: info
    // What is presented over the sheet: the code alert, and the add-people and report sheets
    // while open.
    readonly property alias codeAlert: codeAlert
    readonly property alias addPeopleSheet: addPeople.item
    readonly property alias reportSheet: report.item

    parent: Overlay.overlay
    anchors.centerIn: parent
    title: info.title
    width: Math.min(460, parent ? parent.width - 24 : 460)
    height: Math.max(460, Math.min(560, parent ? parent.height - 24 : 560))
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 16

    Component.onCompleted: open()
    onOpened: content.forceActiveFocus()

    GroupInfoModel {
        id: info
        objectName: "groupInfoModel"
        groupId: sheet.groupId
    }

    // An item of its own holds the layout, so that the loaders declared in the sheet are not
    // laid out with its rows.
    contentItem: Item {
        ColumnLayout {
            id: content
            anchors.fill: parent
            spacing: 10
            focus: true
            Keys.onReturnPressed: sheet.close()
            Keys.onEnterPressed: sheet.close()

            Label {
                objectName: "groupInfoSummary"
                Layout.fillWidth: true
                text: info.summary
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                opacity: 0.8
            }

            Frame {
                Layout.fillWidth: true
                Layout.fillHeight: true
                padding: 0
                ScrollView {
                    id: scroller
                    anchors.fill: parent
                    clip: true
                    ColumnLayout {
                        width: scroller.availableWidth
                        spacing: 0
                        Repeater {
                            objectName: "groupMemberRows"
                            model: info.members
                            delegate: memberRow
                        }
                        Repeater {
                            objectName: "groupInvitedRows"
                            model: info.isCreator ? info.invited : null
                            delegate: invitedRow
                        }
                    }
                }
            }

            Label {
                objectName: "groupInfoError"
                Layout.fillWidth: true
                visible: text.length > 0
                text: info.error
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: "#c01c28"
            }

            RowLayout {
                Layout.fillWidth: true
                Button {
                    objectName: "addPeopleButton"
                    visible: info.canManage
                    enabled: info.addEnabled
                    text: qsTr("Add People…")
                    icon.name: Icons.name("person.badge.plus")
                    onClicked: addPeople.active = true
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "groupInfoDoneButton"
                    text: qsTr("Done")
                    highlighted: true
                    onClicked: sheet.close()
                }
            }
        }
    }

    Component {
        id: memberRow
        RowLayout {
            id: row
            objectName: "memberRow_" + model.name
            required property var model
            Layout.fillWidth: true
            Layout.margins: 6
            spacing: 10
            Avatar {
                initial: row.model.initial
                hue: row.model.hue
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    objectName: "memberName"
                    Layout.fillWidth: true
                    text: row.model.nameLine
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "memberRole"
                    text: row.model.role
                    textFormat: Text.PlainText
                    font.pointSize: Qt.application.font.pointSize * 0.85
                    opacity: 0.6
                }
            }
            Button {
                objectName: "memberCode_" + row.model.name
                text: qsTr("Code")
                onClicked: info.showCode(row.model.id)
            }
            ToolButton {
                id: menuButton
                objectName: "memberMenu_" + row.model.name
                visible: !row.model.isMe
                icon.name: Icons.name("ellipsis.circle")
                display: AbstractButton.IconOnly
                text: qsTr("More")
                onClicked: memberMenu.popup(menuButton, 0, menuButton.height)
                Menu {
                    id: memberMenu
                    objectName: "memberMenu"
                    MenuItem {
                        objectName: "memberBlockItem"
                        text: row.model.blocked ? qsTr("Unblock") : qsTr("Block")
                        onTriggered: row.model.blocked ? info.unblock(row.model.id)
                                                       : info.block(row.model.id)
                    }
                    MenuItem {
                        objectName: "memberReportItem"
                        text: qsTr("Report…")
                        onTriggered: report.show(row.model.id, row.model.name)
                    }
                    MenuSeparator {
                        visible: info.canManage
                        height: visible ? implicitHeight : 0
                    }
                    MenuItem {
                        objectName: "memberRemoveItem"
                        visible: info.canManage
                        height: visible ? implicitHeight : 0
                        text: qsTr("Remove from Group")
                        onTriggered: info.remove(row.model.id)
                    }
                }
            }
            // The own row has no menu: its place is kept, so every "Code" stands in one column.
            Item {
                visible: row.model.isMe
                Layout.preferredWidth: menuButton.implicitWidth
            }
        }
    }

    Component {
        id: invitedRow
        RowLayout {
            id: row
            objectName: "invitedRow_" + model.name
            required property var model
            Layout.fillWidth: true
            Layout.margins: 6
            spacing: 10
            Avatar {
                initial: row.model.initial
                hue: row.model.hue
            }
            Label {
                objectName: "invitedName"
                Layout.fillWidth: true
                text: row.model.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
            Label {
                objectName: "invitedLabel"
                text: qsTr("Invited")
                textFormat: Text.PlainText
                font.pointSize: Qt.application.font.pointSize * 0.85
                opacity: 0.6
            }
        }
    }

    // The chosen member's code, until "Done".
    PlainDialog {
        id: codeAlert
        objectName: "memberCodeAlert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        focus: true
        title: info.codeTitle
        visible: info.codeShown
        padding: 16
        contentItem: ColumnLayout {
            spacing: 12
            TextEdit {
                objectName: "memberCodeText"
                text: info.codeText
                readOnly: true
                selectByMouse: true
                font.family: "monospace"
                font.pointSize: Qt.application.font.pointSize * 1.2
                color: codeAlert.palette.windowText
            }
            Button {
                objectName: "memberCodeDoneButton"
                Layout.alignment: Qt.AlignRight
                text: qsTr("Done")
                highlighted: true
                onClicked: info.closeCode()
            }
        }
    }

    // Reporting one member; made afresh for each.
    Loader {
        id: report
        objectName: "memberReportSlot"
        property string memberId
        property string memberName
        function show(id, name) {
            active = false
            memberId = id
            memberName = name
            active = true
        }
        active: false
        sourceComponent: ReportSheet {
            groupId: sheet.groupId
            memberId: report.memberId
            memberName: report.memberName
            onClosed: report.active = false
        }
    }

    // Inviting more people, with the room there is when it is made.
    Loader {
        id: addPeople
        objectName: "addPeopleSlot"
        active: false
        sourceComponent: AddPeopleSheet {
            groupId: sheet.groupId
            spaceLeft: info.spaceLeft
            onClosed: addPeople.active = false
        }
    }
}
