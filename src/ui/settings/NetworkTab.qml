import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Settings

// The network tab: the route to relays with its privacy comparison and its own rows, Tor's
// bridges while the route is the built-in Tor, and the metadata settings.
Item {
    id: tab
    objectName: "networkTab"

    NetworkModel {
        id: network
        shown: tab.visible
    }

    // The tab's height is fixed: a row that a choice brings in would appear below the fold,
    // so the page scrolls until it is seen (its top first, if it is taller than the page).
    // The nested layouts settle over several polishes (wrapped hints change heights), so the
    // rows stay followed until they move no more or the user scrolls.
    property var revealing: null

    function reveal() {
        if (!revealing)
            return
        const first = revealing[0]
        const last = revealing[1].visible ? revealing[1] : first
        const flick = scroller.contentItem
        const top = first.mapToItem(column, 0, 0).y + column.y
        const bottom = last.mapToItem(column, 0, last.height).y + column.y + 10
        const lowest = Math.max(0, flick.contentHeight - flick.height)
        const wanted = Math.min(Math.max(flick.contentY, bottom - flick.height), top)
        flick.contentY = Math.max(0, Math.min(wanted, lowest))
    }
    function follow(first, last) {
        revealing = [first, last]
        Qt.callLater(reveal)
    }

    // Called late: the rows' visible bindings follow the same change.
    Connections {
        target: network
        function onShowsSocksChanged() {
            if (network.showsSocks)
                tab.follow(socksRows, socksRows)
        }
        function onShowsDNSURLChanged() {
            if (network.showsDNSURL)
                tab.follow(dnsURLField, dnsURLProblem)
        }
    }
    Connections {
        target: scroller.contentItem
        function onMovementStarted() {
            tab.revealing = null
        }
    }

    ScrollView {
        id: scroller
        objectName: "networkScroller"
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            id: column
            width: scroller.availableWidth - 40
            onHeightChanged: Qt.callLater(tab.reveal)
            x: 20
            spacing: 10

            Item {
                implicitHeight: 6
            }
            Label {
                text: qsTr("Network")
                textFormat: Text.PlainText
                font.bold: true
            }
            Label {
                text: qsTr("Connect to relays")
                textFormat: Text.PlainText
            }
            ButtonGroup {
                id: routeGroup
            }
            Repeater {
                model: network.routeNames
                delegate: RadioButton {
                    objectName: "routeChoice" + index
                    text: modelData // lint: app text
                    ButtonGroup.group: routeGroup
                    checked: network.routeIndex === index
                    onToggled: if (checked) network.routeIndex = index
                }
            }

            ConnectionComparison {
                Layout.fillWidth: true
            }

            // The direct route.
            ColumnLayout {
                visible: network.showsDirect
                Layout.fillWidth: true
                spacing: 8
                Label {
                    text: qsTr("Relays can see your IP address.")
                    textFormat: Text.PlainText
                    opacity: 0.6
                }
                RowLayout {
                    spacing: 8
                    Label {
                        text: qsTr("Encrypted DNS")
                        textFormat: Text.PlainText
                    }
                    ComboBox {
                        objectName: "dnsPicker"
                        model: network.dnsNames
                        currentIndex: network.dnsIndex
                        onActivated: index => network.dnsIndex = index
                        implicitContentWidthPolicy: ComboBox.WidestText
                    }
                }
                TextField {
                    id: dnsURLField
                    objectName: "dnsURLField"
                    onYChanged: Qt.callLater(tab.reveal)
                    visible: network.showsDNSURL
                    Layout.fillWidth: true
                    placeholderText: "https://dns.example.com/dns-query"
                    text: network.customDNSURL
                    // Stored (and the route re-applied) only once committed: a half-typed URL
                    // must never receive lookups.
                    onEditingFinished: network.commitDNSURL(text)
                }
                Label {
                    id: dnsURLProblem
                    objectName: "dnsURLProblem"
                    onHeightChanged: Qt.callLater(tab.reveal)
                    visible: network.dnsURLProblem.length > 0
                    Layout.fillWidth: true
                    text: network.dnsURLProblem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "#d93025"
                    font.pixelSize: 11
                }
                Label {
                    Layout.fillWidth: true
                    text: network.dnsNote
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    opacity: 0.6
                }
            }

            // The built-in Tor.
            ColumnLayout {
                visible: network.showsTor
                Layout.fillWidth: true
                spacing: 8
                TorStatusRow {
                    Layout.fillWidth: true
                }
                // Takes no room while hidden.
                TorBlockedHint {
                    Layout.fillWidth: true
                }
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Relays see a Tor exit instead of your IP. Each contact uses its own Tor circuit, so relays can't link your chats to each other. Nothing connects until Tor is ready.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    opacity: 0.6
                }
            }

            // A SOCKS proxy of the user's.
            ColumnLayout {
                id: socksRows
                visible: network.showsSocks
                onYChanged: Qt.callLater(tab.reveal)
                onHeightChanged: Qt.callLater(tab.reveal)
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    spacing: 8
                    Label {
                        text: qsTr("Host")
                        textFormat: Text.PlainText
                    }
                    TextField {
                        objectName: "socksHostField"
                        Layout.fillWidth: true
                        text: network.socksHost
                        // Stored (and the route re-applied) only once committed: every prefix
                        // of an address is an address that would get the relay connections.
                        onEditingFinished: network.commitSocksHost(text)
                    }
                    Label {
                        text: qsTr("Port")
                        textFormat: Text.PlainText
                    }
                    TextField {
                        objectName: "socksPortField"
                        Layout.preferredWidth: 80
                        text: network.socksPortText
                        inputMethodHints: Qt.ImhDigitsOnly
                        onEditingFinished: network.commitSocksPort(text)
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: qsTr("For example Tor Browser (127.0.0.1:9150) or a Tor service (127.0.0.1:9050). Each contact authenticates with its own username, so Tor keeps their circuits separate.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    opacity: 0.6
                }
            }

            // Made afresh (with the stored lines) each time the route becomes the built-in Tor.
            Loader {
                objectName: "bridgesLoader"
                active: network.showsTor
                visible: active
                Layout.fillWidth: true
                Layout.topMargin: 10
                sourceComponent: TorBridgeSettings {}
            }

            Label {
                Layout.topMargin: 10
                text: qsTr("Metadata")
                textFormat: Text.PlainText
                font.bold: true
            }
            RowLayout {
                spacing: 8
                Label {
                    text: qsTr("Relays keep messages for")
                    textFormat: Text.PlainText
                }
                ComboBox {
                    objectName: "retentionPicker"
                    model: network.retentionNames
                    currentIndex: network.retentionIndex
                    onActivated: index => network.retentionIndex = index
                }
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Shorter leaves less on servers you don't control, but contacts must come online within this time or miss messages. Delivered messages are deleted right away either way.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                opacity: 0.6
            }
            Switch {
                objectName: "sendReceiptsSwitch"
                text: qsTr("Send delivery receipts")
                checked: network.sendReceipts
                onToggled: network.sendReceipts = checked
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Receipts tell contacts when you've received a message, which also tells them when you were online.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                opacity: 0.6
            }
            Switch {
                objectName: "delayRepliesSwitch"
                text: qsTr("Delay receipts and automatic replies")
                checked: network.delayAutomaticReplies
                onToggled: network.delayAutomaticReplies = checked
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Sent up to a minute later, so relays can't link your chats by timing and contacts can't tell exactly when you're online. Your own messages always go right away.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                opacity: 0.6
            }
            Item {
                implicitHeight: 10
            }
        }
    }
}
