import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common

// One row of the chat list: the avatar, the name (with a mark once the security code is
// verified) over the status line, and at the trailing edge the timer symbol and the unread
// badge. The row only shows: selecting it is the list's business.
ItemDelegate {
    id: row
    // The row's values, from the chat list model.
    property string chatId
    property string name
    property string statusText
    property bool verified
    property bool timerOn
    property string unread
    property string initial
    property real hue

    objectName: "chatRow-" + chatId
    topPadding: 4
    bottomPadding: 4

    contentItem: RowLayout {
        spacing: 10

        Avatar {
            objectName: "chatRowAvatar"
            initial: row.initial
            hue: row.hue
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            // The name as wide as it needs (a long one elides), the mark right after it.
            Item {
                Layout.fillWidth: true
                implicitHeight: nameLabel.implicitHeight
                Label {
                    id: nameLabel
                    objectName: "chatRowName"
                    width: Math.min(implicitWidth,
                                    parent.width - (row.verified ? verifiedMark.width + 4 : 0))
                    text: row.name
                    textFormat: Text.PlainText
                    color: row.highlighted ? row.palette.highlightedText : row.palette.text
                    font.bold: true
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                SymbolIcon {
                    id: verifiedMark
                    objectName: "chatRowVerified"
                    x: nameLabel.width + 4
                    anchors.verticalCenter: nameLabel.verticalCenter
                    visible: row.verified
                    // Each row is made in the turn that shows it: a mark that is off costs nothing.
                    symbol: row.verified ? "checkmark.shield.fill" : ""
                    color: "#34a853"
                    sourceSize: Qt.size(12, 12)
                    HoverHandler {
                        id: verifiedHover
                    }
                    // Made while hovered only: a tool tip is a popup of its own in every row.
                    Loader {
                        anchors.fill: parent
                        active: verifiedHover.hovered
                        sourceComponent: Item {
                            PlainToolTip {
                                objectName: "chatRowVerifiedToolTip"
                                visible: true
                                text: qsTr("Security code verified")
                            }
                        }
                    }
                }
            }
            Label {
                objectName: "chatRowStatus"
                Layout.fillWidth: true
                visible: text.length > 0
                text: row.statusText
                textFormat: Text.PlainText
                color: row.highlighted ? row.palette.highlightedText : row.palette.text
                opacity: 0.7
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        SymbolIcon {
            objectName: "chatRowTimer"
            visible: row.timerOn
            symbol: row.timerOn ? "timer" : ""
            color: row.highlighted ? row.palette.highlightedText : row.palette.text
            opacity: 0.7
            sourceSize: Qt.size(12, 12)
        }
        Rectangle {
            objectName: "chatRowBadge"
            visible: row.unread.length > 0
            implicitWidth: Math.max(badgeText.implicitWidth + 12, implicitHeight)
            implicitHeight: badgeText.implicitHeight + 4
            radius: height / 2
            // On a selected row the capsule turns light, so that it stands out from the row.
            color: row.highlighted ? row.palette.highlightedText : row.palette.highlight
            Label {
                id: badgeText
                objectName: "chatRowBadgeText"
                anchors.centerIn: parent
                text: row.unread
                textFormat: Text.PlainText
                color: row.highlighted ? row.palette.highlight : "white"
                font.bold: true
                font.pixelSize: 11
            }
        }
    }
}
