import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation

// The first-run sheet: how Ruvo connects to relays and file servers. Modal over the window it
// is opened in; only a choice closes it (neither Escape nor a click outside). open() shows it on
// the page of choices; chosen() tells that a choice was stored and applied and the sheet closed.
Popup {
    id: sheet
    objectName: "welcomeSheet"

    signal chosen()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 620
    padding: 32
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose

    WelcomeModel {
        id: model
        onFinished: {
            sheet.close()
            sheet.chosen()
        }
        onPageChanged: {
            if (page === WelcomeModel.Danger)
                danger.forceActiveFocus()
        }
    }

    // Every showing starts on the page of choices.
    onAboutToShow: model.back()

    // As tall as the page shown: a stack on its own is as tall as its tallest page.
    contentItem: Item {
        implicitWidth: pages.implicitWidth
        implicitHeight: pages.children[pages.currentIndex]
                        ? pages.children[pages.currentIndex].implicitHeight : 0

        StackLayout {
            id: pages
            anchors.fill: parent
            currentIndex: model.page === WelcomeModel.Danger ? 1 : 0

            ColumnLayout {
                objectName: "welcomeChoices"
                spacing: 20

                IconImage {
                    Layout.alignment: Qt.AlignHCenter
                    name: "security-high-symbolic"
                    sourceSize: Qt.size(44, 44)
                    color: sheet.palette.highlight
                }
                Label {
                    objectName: "welcomeTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("Welcome to Ruvo")
                    textFormat: Text.PlainText
                    font.bold: true
                    font.pointSize: Qt.application.font.pointSize * 1.8
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 440
                    text: qsTr("Your messages and files are end-to-end encrypted either way. Choose how much Ruvo hides about where you connect from.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    opacity: 0.7
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 14
                    OptionCard {
                        objectName: "maximumPrivacyCard"
                        title: "Maximum privacy"
                        iconName: "security-high-symbolic"
                        recommended: true
                        advantages: ["Connects through built-in Tor",
                                     "Relays and file servers never see your IP address",
                                     "Each contact gets its own Tor circuit"]
                        drawbacks: ["A little slower"]
                        onClicked: model.pick(true)
                    }
                    OptionCard {
                        objectName: "standardCard"
                        title: "Standard"
                        iconName: "network-wired-symbolic"
                        advantages: ["Connects directly, with encrypted DNS", "Faster"]
                        drawbacks: ["Relays and file servers can see your IP address"]
                        onClicked: model.pick(false)
                    }
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("You can change this anytime in Settings ▸ Network.")
                    textFormat: Text.PlainText
                    font.pointSize: Qt.application.font.pointSize * 0.85
                    opacity: 0.7
                }
                MenuSeparator {
                    Layout.fillWidth: true
                }
                // The restore sheet opens over this one; closing it leaves the choices here.
                Button {
                    objectName: "restoreButton"
                    Layout.alignment: Qt.AlignHCenter
                    flat: true
                    text: qsTr("Restore from a Backup…")
                    onClicked: AppContext.router.showBackupSheet(Router.Restore)
                }
            }

            FocusScope {
                id: danger
                objectName: "welcomeDanger"
                implicitHeight: dangerColumn.implicitHeight
                // "Yes, Disguise Every Connection" is the default button.
                Keys.onReturnPressed: model.useTor(true)
                Keys.onEnterPressed: model.useTor(true)

                ColumnLayout {
                    id: dangerColumn
                    anchors.fill: parent
                    spacing: 16

                    RowLayout {
                        spacing: 8
                        IconImage {
                            name: "dialog-warning-symbolic"
                            sourceSize: Qt.size(24, 24)
                            color: sheet.palette.windowText
                        }
                        Label {
                            objectName: "dangerTitle"
                            Layout.fillWidth: true
                            text: qsTr("Could using Tor put you in danger where you are?")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.bold: true
                            font.pointSize: Qt.application.font.pointSize * 1.4
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: qsTr("Some governments and employers watch for Tor. Normally Ruvo connects to Tor's public relays, which your network can see, and only disguises the connection if the network blocks them. If being seen using Tor could put you at risk, Ruvo can disguise every connection from the start, as what looks like a video call (Snowflake). That takes about a minute longer to connect.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Button {
                            objectName: "dangerBack"
                            text: qsTr("Back")
                            onClicked: model.back()
                        }
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "dangerNo"
                            text: qsTr("No")
                            onClicked: model.useTor(false)
                        }
                        Button {
                            objectName: "dangerYes"
                            text: qsTr("Yes, Disguise Every Connection")
                            highlighted: true
                            onClicked: model.useTor(true)
                        }
                    }
                    Label {
                        text: qsTr("You can change this anytime in Settings ▸ Network ▸ Bridges.")
                        textFormat: Text.PlainText
                        font.pointSize: Qt.application.font.pointSize * 0.85
                        opacity: 0.7
                    }
                    // The page keeps the sheet's size: its content stays at the top.
                    Item { Layout.fillHeight: true }
                }
            }
        }
    }

    // One line of a card: its mark, and its text wrapped beside the mark.
    component CardPoint: RowLayout {
        required property string modelData
        property string mark
        Layout.fillWidth: true
        spacing: 6
        Label {
            Layout.alignment: Qt.AlignTop
            text: parent.mark
            textFormat: Text.PlainText
        }
        Label {
            Layout.fillWidth: true
            text: parent.modelData
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }

    // One way to connect: the whole card is a button.
    component OptionCard: AbstractButton {
        id: card
        property string title
        property string iconName
        property bool recommended: false
        property var advantages: []
        property var drawbacks: []

        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.alignment: Qt.AlignTop
        implicitHeight: Math.max(170, column.implicitHeight + 32)
        focusPolicy: Qt.StrongFocus
        Accessible.name: title
        // A focused card is chosen with Return or Enter, as with Space.
        Keys.onReturnPressed: card.clicked()
        Keys.onEnterPressed: card.clicked()

        background: Rectangle {
            radius: 12
            color: Qt.rgba(card.palette.mid.r, card.palette.mid.g, card.palette.mid.b,
                           card.down ? 0.35 : (card.hovered ? 0.25 : 0.15))
            border.width: card.visualFocus ? 2 : 1
            border.color: card.recommended ? card.palette.highlight : card.palette.mid
        }
        contentItem: Item {
            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: 16
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    IconImage {
                        name: card.iconName
                        sourceSize: Qt.size(22, 22)
                        color: card.palette.highlight
                    }
                    Label {
                        text: card.title
                        textFormat: Text.PlainText
                        font.bold: true
                    }
                    Item { Layout.fillWidth: true }
                    Label {
                        objectName: "recommendedBadge"
                        visible: card.recommended
                        text: qsTr("Recommended")
                        textFormat: Text.PlainText
                        font.bold: true
                        font.pointSize: Qt.application.font.pointSize * 0.8
                        leftPadding: 6
                        rightPadding: 6
                        topPadding: 2
                        bottomPadding: 2
                        background: Rectangle {
                            radius: height / 2
                            color: Qt.rgba(card.palette.highlight.r, card.palette.highlight.g,
                                           card.palette.highlight.b, 0.2)
                        }
                    }
                }
                Repeater {
                    model: card.advantages
                    CardPoint {
                        mark: "✓"
                    }
                }
                Repeater {
                    model: card.drawbacks
                    CardPoint {
                        mark: "–"
                        opacity: 0.7
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }
    }
}
