import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Settings

// The "Relays" tab of the settings window: the relays with their connection and health, adding,
// removing, restoring the built-in ones and checking every server now; the file servers with
// their health and the automatic-download size; and the automatic maintenance with the servers
// it replaced. The info buttons open the server's information sheet over this window. It fills
// its page and takes everything from the app's context.
Item {
    id: tab
    objectName: "relaysTab"

    RelaySettingsModel {
        id: relaySettings
    }
    FileServerSectionModel {
        id: fileSection
    }
    RelayListModel {
        id: relayList
    }
    FileServerListModel {
        id: fileServerList
    }
    RemovalListModel {
        id: removals
    }

    readonly property color warningColor: "#c64600"
    readonly property color connectedColor: "#34a853"
    readonly property color idleColor: "#8e8e93"

    component SectionHeader: Label {
        Layout.fillWidth: true
        Layout.topMargin: 16
        textFormat: Text.PlainText
        font.bold: true
    }
    component Footer: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        opacity: 0.7
        font.pointSize: Qt.application.font.pointSize * 0.9
    }
    // A borderless button showing a symbol, named for accessibility and explained on hover.
    component SymbolButton: ToolButton {
        id: symbolButton
        property string symbol
        property string help
        icon.name: Icons.name(symbol)
        display: AbstractButton.IconOnly
        flat: true
        Accessible.name: help
        PlainToolTip {
            visible: symbolButton.hovered && symbolButton.help.length > 0
            text: symbolButton.help
        }
    }
    // One server: an optional dot, its address over its health, and its info and remove buttons.
    component ServerRow: RowLayout {
        id: row
        property string prefix
        property int rowIndex
        property string url
        property string statusText
        property bool warning
        property bool listed
        property bool removable
        property bool showsDot: false
        property bool connected: false
        property string infoHelp
        signal inspect
        signal remove
        Layout.fillWidth: true
        spacing: 8
        Rectangle {
            objectName: row.prefix + "Dot" + row.rowIndex
            visible: row.showsDot
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 5
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: row.connected ? tab.connectedColor : tab.idleColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label {
                objectName: row.prefix + "Url" + row.rowIndex
                Layout.fillWidth: true
                text: row.url
                textFormat: Text.PlainText
                font.family: "monospace"
                elide: Text.ElideMiddle
            }
            Label {
                objectName: row.prefix + "Status" + row.rowIndex
                Layout.fillWidth: true
                text: row.statusText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: row.warning ? tab.warningColor : palette.windowText
                opacity: row.warning ? 1 : 0.7
                font.pointSize: Qt.application.font.pointSize * 0.85
            }
            Label {
                objectName: row.prefix + "Listed" + row.rowIndex
                visible: row.listed
                Layout.fillWidth: true
                text: relaySettings.listedText
                textFormat: Text.PlainText
                opacity: 0.7
                font.pointSize: Qt.application.font.pointSize * 0.85
            }
        }
        SymbolButton {
            objectName: row.prefix + "Info" + row.rowIndex
            Layout.alignment: Qt.AlignTop
            symbol: "info.circle"
            help: row.infoHelp
            onClicked: row.inspect()
        }
        SymbolButton {
            objectName: row.prefix + "Remove" + row.rowIndex
            Layout.alignment: Qt.AlignTop
            symbol: "minus.circle"
            help: qsTr("Remove")
            icon.color: enabled ? "#d93025" : palette.placeholderText
            enabled: row.removable
            onClicked: row.remove()
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroll.availableWidth - 40
            x: 20
            spacing: 8

            // ─── Relays ──────────────────────────────────────────────────────────────────────
            SectionHeader {
                text: qsTr("Relays")
            }
            Repeater {
                objectName: "relayRows"
                model: relayList
                delegate: ServerRow {
                    prefix: "relay"
                    rowIndex: index
                    url: model.url
                    statusText: model.statusText
                    warning: model.warning
                    listed: model.listed
                    removable: model.removable
                    showsDot: true
                    connected: model.connected
                    infoHelp: qsTr("Who runs this relay, and what it can see")
                    onInspect: relaySettings.inspect(model.url, ServerInfoModel.Relay)
                    onRemove: relaySettings.removeRelay(model.url)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                TextField {
                    objectName: "newRelayField"
                    Layout.fillWidth: true
                    placeholderText: relaySettings.placeholder
                    text: relaySettings.newRelay
                    onTextEdited: relaySettings.newRelay = text
                    font.family: "monospace"
                }
                Button {
                    objectName: "addRelayButton"
                    text: qsTr("Add")
                    enabled: relaySettings.addEnabled
                    onClicked: relaySettings.addRelay()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Button {
                    objectName: "checkNowButton"
                    text: relaySettings.checkNowText // lint: app text
                    enabled: !relaySettings.checking
                    onClicked: relaySettings.checkNow()
                }
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "restoreDefaultsButton"
                    text: qsTr("Restore Defaults")
                    onClicked: relaySettings.restoreDefaults()
                }
            }
            Footer {
                objectName: "relaysFooter"
                text: relaySettings.footerText
            }

            // ─── File servers ────────────────────────────────────────────────────────────────
            SectionHeader {
                text: qsTr("File servers")
            }
            Repeater {
                objectName: "fileServerRows"
                model: fileServerList
                delegate: ServerRow {
                    prefix: "fileServer"
                    rowIndex: index
                    url: model.url
                    statusText: model.statusText
                    warning: model.warning
                    listed: model.listed
                    removable: model.removable
                    infoHelp: qsTr("Who runs this file server, and what it can see")
                    onInspect: relaySettings.inspect(model.url, ServerInfoModel.FileServer)
                    onRemove: fileSection.removeServer(model.url)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                TextField {
                    objectName: "newFileServerField"
                    Layout.fillWidth: true
                    placeholderText: fileSection.placeholder
                    text: fileSection.newServer
                    onTextEdited: fileSection.newServer = text
                    font.family: "monospace"
                }
                Button {
                    objectName: "addFileServerButton"
                    text: qsTr("Add")
                    enabled: fileSection.addEnabled
                    onClicked: fileSection.addServer()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: qsTr("Download files automatically")
                    textFormat: Text.PlainText
                }
                Item {
                    Layout.fillWidth: true
                }
                ComboBox {
                    objectName: "downloadPicker"
                    Layout.preferredWidth: 220
                    model: fileSection.downloadChoices
                    currentIndex: fileSection.downloadIndex
                    onActivated: index => fileSection.downloadIndex = index
                }
            }
            Footer {
                objectName: "fileServersFooter"
                text: fileSection.footerText
            }

            // ─── Automatic maintenance ───────────────────────────────────────────────────────
            SectionHeader {
                text: qsTr("Automatic maintenance")
            }
            Switch {
                objectName: "autoReplaceSwitch"
                Layout.fillWidth: true
                text: qsTr("Automatically replace broken relays and file servers")
                checked: relaySettings.autoReplaceRelays
                onToggled: relaySettings.autoReplaceRelays = checked
            }
            Footer {
                objectName: "maintenanceNote"
                text: relaySettings.maintenanceNote
            }
            Repeater {
                objectName: "removalRows"
                model: removals
                delegate: RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Label {
                            objectName: "removalUrl" + index
                            Layout.fillWidth: true
                            text: model.url
                            textFormat: Text.PlainText
                            font.family: "monospace"
                            elide: Text.ElideMiddle
                        }
                        Label {
                            objectName: "removalReason" + index
                            Layout.fillWidth: true
                            text: model.reason
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            opacity: 0.7
                            font.pointSize: Qt.application.font.pointSize * 0.85
                        }
                    }
                    Label {
                        objectName: "removalDate" + index
                        Layout.alignment: Qt.AlignTop
                        text: model.dateText
                        textFormat: Text.PlainText
                    }
                }
            }
            Item {
                Layout.preferredHeight: 16
            }
        }
    }

    // The information sheet of the server an info button chose, made afresh for each.
    Loader {
        objectName: "relaysServerInfoSlot"
        active: relaySettings.hasInspected
        sourceComponent: ServerInfoSheet {
            url: relaySettings.inspectedUrl
            kind: relaySettings.inspectedKind
            onClosed: relaySettings.dismissInspected()
        }
    }
}
