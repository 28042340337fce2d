import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.SelfTest

// The whole window while the app runs as a test host: that the tests run and the chats stay
// closed; live, how far the tests have come, what the relay pools and Tor do, the fuzzing
// targets, the test list by suite or filtered, and Tor's phase changes. It changes nothing but
// its filter and which suites are open.
Item {
    id: view
    objectName: "testRunView"

    property TestRunModel model: TestRunModel {}

    readonly property color failColor: "#d93025"
    readonly property real secondary: 0.65

    component Secondary: Label {
        textFormat: Text.PlainText
        opacity: view.secondary
    }
    component Figure: ColumnLayout {
        property alias value: valueLabel.text
        property alias label: captionLabel.text
        property string name
        spacing: 0
        Label {
            id: valueLabel
            objectName: parent.name
            textFormat: Text.PlainText
            font.bold: true
            font.pointSize: Qt.application.font.pointSize * 1.6
        }
        Secondary {
            id: captionLabel
            font.pointSize: Qt.application.font.pointSize * 0.85
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        RowLayout {
            spacing: 12
            SymbolIcon {
                symbol: "checklist"
                sourceSize: Qt.size(36, 36)
                color: view.palette.highlight
            }
            ColumnLayout {
                spacing: 2
                Label {
                    objectName: "testRunTitle"
                    text: view.model.title
                    textFormat: Text.PlainText
                    font.bold: true
                    font.pointSize: Qt.application.font.pointSize * 1.2
                }
                Secondary {
                    text: view.model.subtitle
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                objectName: "testRunBadge"
                implicitWidth: badgeRow.implicitWidth + 16
                implicitHeight: badgeRow.implicitHeight + 6
                radius: height / 2
                color: view.model.isLive ? Qt.rgba(1, 0.58, 0, 0.2) : Qt.rgba(0.5, 0.5, 0.5, 0.15)
                RowLayout {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 4
                    SymbolIcon {
                        symbol: view.model.badgeSymbol
                        color: view.palette.windowText
                    }
                    Label {
                        objectName: "testRunBadgeText"
                        text: view.model.badgeText
                        textFormat: Text.PlainText
                    }
                }
            }
            RowLayout {
                spacing: 4
                SymbolIcon {
                    symbol: "clock"
                    color: view.palette.windowText
                    opacity: view.secondary
                }
                Secondary {
                    objectName: "testRunClock"
                    text: view.model.clockText
                }
            }
            Item {
                Layout.fillWidth: true
            }
            Label {
                objectName: "testRunDone"
                text: view.model.doneText
                textFormat: Text.PlainText
                font.bold: true
            }
            Label {
                objectName: "testRunFailed"
                visible: text.length > 0
                text: view.model.failedText
                textFormat: Text.PlainText
                font.bold: true
                color: view.failColor
            }
            Secondary {
                objectName: "testRunRunning"
                text: view.model.runningText
            }
        }

        ProgressBar {
            id: bar
            objectName: "testRunBar"
            Layout.fillWidth: true
            from: 0
            to: view.model.barTotal
            value: view.model.barValue
            property bool failed: view.model.barFailed
            palette.highlight: failed ? view.failColor : view.palette.highlight
        }

        RowLayout {
            objectName: "testRunNetwork"
            visible: view.model.showsNetwork
            Layout.fillWidth: true
            spacing: 24
            Figure {
                name: "testRunSent"
                value: view.model.sentText
                label: qsTr("Events sent")
            }
            Figure {
                name: "testRunReceived"
                value: view.model.receivedText
                label: qsTr("Events received")
            }
            Figure {
                name: "testRunRelays"
                value: view.model.relaysText
                label: qsTr("Relays connected")
            }
            RowLayout {
                visible: view.model.torText.length > 0
                spacing: 4
                SymbolIcon {
                    symbol: "network.badge.shield.half.filled"
                    color: view.palette.windowText
                }
                Label {
                    objectName: "testRunTor"
                    text: view.model.torText
                    textFormat: Text.PlainText
                }
            }
            Item {
                Layout.fillWidth: true
            }
        }

        Repeater {
            model: view.model.fuzzing
            delegate: RowLayout {
                spacing: 8
                BusyIndicator {
                    running: true
                    implicitWidth: 16
                    implicitHeight: 16
                }
                Label {
                    objectName: "fuzzingTitle" + index
                    text: modelData.title
                    textFormat: Text.PlainText
                    font.bold: true
                }
                Secondary {
                    objectName: "fuzzingDetails" + index
                    text: modelData.details
                }
            }
        }

        TabBar {
            id: filterBar
            objectName: "testRunFilter"
            Accessible.name: qsTr("Show")
            currentIndex: view.model.filter
            onCurrentIndexChanged: view.model.filter = currentIndex
            TabButton {
                objectName: "filterAll"
                text: qsTr("All")
                width: implicitWidth + 16
            }
            TabButton {
                objectName: "filterRunning"
                text: qsTr("Running")
                width: implicitWidth + 16
            }
            TabButton {
                objectName: "filterFailed"
                text: qsTr("Failed")
                width: implicitWidth + 16
            }
        }

        Secondary {
            objectName: "testRunEmpty"
            visible: text.length > 0
            text: view.model.emptyText
        }

        ListView {
            id: list
            objectName: "testRunList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: view.model.tests
            ScrollBar.vertical: ScrollBar {}
            delegate: ColumnLayout {
                id: row
                required property int index
                required property bool isSuite
                required property string title
                required property bool dimTitle
                required property string symbol
                required property color symbolColor
                required property bool spinning
                required property string toolTip
                required property string detail
                required property var failures
                required property bool open
                required property string suiteName
                width: list.width - 12
                spacing: 2

                // A suite's header: one plain button over the whole row opens or closes it.
                AbstractButton {
                    id: header
                    objectName: "suiteHeader_" + row.suiteName
                    visible: row.isSuite
                    Layout.fillWidth: true
                    onClicked: view.model.toggleSuite(row.suiteName)
                    background: Item {}
                    contentItem: RowLayout {
                        spacing: 6
                        SymbolIcon {
                            symbol: row.open ? "chevron.down" : "chevron.right"
                            color: view.palette.windowText
                        }
                        StatusIcon {
                            symbol: row.symbol
                            symbolColor: row.symbolColor
                            spinning: row.isSuite && row.spinning
                            toolTip: row.toolTip
                        }
                        Label {
                            text: row.title
                            textFormat: Text.PlainText
                            font.bold: true
                        }
                        Secondary {
                            objectName: "suiteCount_" + row.suiteName
                            text: row.detail
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                    }
                }
                // An entry: its icon, title and time, and its failures under it.
                RowLayout {
                    visible: !row.isSuite
                    Layout.fillWidth: true
                    Layout.leftMargin: view.model.filter === TestRunModel.All ? 22 : 0
                    spacing: 6
                    StatusIcon {
                        symbol: row.symbol
                        symbolColor: row.symbolColor
                        spinning: !row.isSuite && row.spinning
                        toolTip: row.toolTip
                    }
                    Label {
                        objectName: "entryTitle" + row.index
                        Layout.fillWidth: true
                        text: row.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        opacity: row.dimTitle ? view.secondary : 1
                    }
                    Secondary {
                        objectName: "entryTime" + row.index
                        text: row.detail
                    }
                }
                Repeater {
                    model: row.isSuite ? [] : row.failures
                    delegate: TextEdit {
                        required property string modelData
                        Layout.fillWidth: true
                        Layout.leftMargin: view.model.filter === TestRunModel.All ? 44 : 22
                        text: modelData
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        color: view.failColor
                        font.pointSize: Qt.application.font.pointSize * 0.85
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "testRunActivity"
            visible: view.model.showsActivity
            Layout.fillWidth: true
            spacing: 4
            MenuSeparator {
                Layout.fillWidth: true
                padding: 0
            }
            Label {
                text: qsTr("Activity")
                textFormat: Text.PlainText
                font.bold: true
            }
            ListView {
                id: activityList
                objectName: "activityList"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 110)
                clip: true
                model: view.model.activity
                ScrollBar.vertical: ScrollBar {}
                delegate: RowLayout {
                    required property int index
                    required property string timeText
                    required property string text
                    width: activityList.width - 12
                    spacing: 10
                    Secondary {
                        text: parent.timeText
                    }
                    TextEdit {
                        objectName: "activityText" + parent.index
                        Layout.fillWidth: true
                        text: parent.text
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        color: view.palette.windowText
                        selectionColor: view.palette.highlight
                        selectedTextColor: view.palette.highlightedText
                    }
                }
            }
        }
    }

    // The icon of a status: a small spinner while running, else its symbol.
    component StatusIcon: Item {
        property string symbol
        property color symbolColor
        property bool spinning
        property string toolTip
        implicitWidth: 16
        implicitHeight: 16
        BusyIndicator {
            anchors.fill: parent
            visible: parent.spinning
            running: visible
        }
        SymbolIcon {
            id: statusSymbol
            anchors.fill: parent
            visible: !parent.spinning
            symbol: parent.symbol
            color: parent.symbolColor
        }
        HoverHandler {
            id: iconHover
        }
        PlainToolTip {
            visible: iconHover.hovered && parent.toolTip.length > 0
            text: parent.toolTip
        }
    }
}
