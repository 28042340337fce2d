import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common

// One group in the chat list: the group symbol, the name over where the user stands in the group
// or what was said last, and at the trailing edge the timer mark and the badge. Every text comes
// from the group's data and is plain. The row only shows: selecting it is the list's business.
ItemDelegate {
    id: row
    // The row's values, from the chat list model.
    property string groupId
    property string name
    property string subtitle
    property bool timerMark
    property string badge

    objectName: "chatRow-" + groupId
    topPadding: 4
    bottomPadding: 4

    readonly property color textColor: row.highlighted ? row.palette.highlightedText
                                                       : row.palette.text

    contentItem: RowLayout {
        spacing: 10

        Rectangle {
            objectName: "groupRowAvatar"
            implicitWidth: 34
            implicitHeight: 34
            radius: width / 2
            color: row.palette.mid
            SymbolIcon {
                anchors.centerIn: parent
                symbol: "person.3.fill"
                color: "white"
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "chatRowName"
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                color: row.textColor
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Label {
                objectName: "chatRowStatus"
                Layout.fillWidth: true
                text: row.subtitle
                textFormat: Text.PlainText
                color: row.textColor
                opacity: 0.7
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        SymbolIcon {
            objectName: "chatRowTimer"
            visible: row.timerMark
            // Each row is made in the turn that shows it: a mark that is off costs nothing.
            symbol: row.timerMark ? "timer" : ""
            color: row.textColor
            opacity: 0.7
            sourceSize: Qt.size(12, 12)
        }
        Rectangle {
            objectName: "chatRowBadge"
            visible: row.badge.length > 0
            implicitWidth: Math.max(badgeText.implicitWidth + 12, implicitHeight)
            implicitHeight: badgeText.implicitHeight + 4
            radius: height / 2
            // On a selected row the capsule turns light, so that it stands out from the row.
            color: row.highlighted ? row.palette.highlightedText : row.palette.highlight
            Label {
                id: badgeText
                objectName: "chatRowBadgeText"
                anchors.centerIn: parent
                text: row.badge
                textFormat: Text.PlainText
                color: row.highlighted ? row.palette.highlight : "white"
                font.bold: true
                font.pixelSize: 11
            }
        }
    }
}
