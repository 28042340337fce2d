import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Settings

// Who runs a relay or file server, what a relay says about itself, and what the server can and
// can't see on the current route, modal over its presenter at a fixed 560 by 640. It changes
// nothing: links open in the browser, "Done" (Return) closes it. It opens itself when made and
// fetches a relay's document once; `closed` (the popup's own) comes when it has closed, after
// which its presenter may destroy it.
PlainDialog {
    id: sheet
    objectName: "serverInfoSheet"

    property string url
    property int kind: ServerInfoModel.Relay
    readonly property ServerInfoModel model: info
    // The width of the rows' label column; the values start 12 further right.
    readonly property int labelColumn: 130

    parent: Overlay.overlay
    anchors.centerIn: parent
    // 560 by 640, or less in a smaller window; the form scrolls.
    width: Math.min(560, parent ? parent.width - 24 : 560)
    height: Math.min(640, parent ? parent.height - 24 : 640)
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 0

    Component.onCompleted: open()
    onOpened: {
        content.forceActiveFocus()
        info.load()
    }

    ServerInfoModel {
        id: info
        objectName: "serverInfoModel"
        url: sheet.url
        kind: sheet.kind
    }

    // A label and its value, side by side.
    component FactRow: RowLayout {
        id: factRow
        property alias label: labelText.text
        property alias value: valueText.text
        Layout.fillWidth: true
        spacing: 12
        Label {
            id: labelText
            Layout.preferredWidth: sheet.labelColumn
            textFormat: Text.PlainText
            opacity: 0.7
        }
        Label {
            id: valueText
            objectName: factRow.objectName + "Value"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
    // A label and a link that opens in the browser.
    component LinkRow: RowLayout {
        id: linkRow
        property alias label: labelText.text
        property alias linkText: linkLabel.text
        property string target
        Layout.fillWidth: true
        spacing: 12
        Label {
            id: labelText
            Layout.preferredWidth: sheet.labelColumn
            textFormat: Text.PlainText
            opacity: 0.7
        }
        Label {
            id: linkLabel
            objectName: linkRow.objectName + "Link"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: sheet.palette.link
            font.underline: linkHover.hovered
            HoverHandler {
                id: linkHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: info.openLink(linkRow.target)
            }
        }
    }
    // A section's header over its rows.
    component SectionHeader: Label {
        Layout.fillWidth: true
        Layout.topMargin: 14
        textFormat: Text.PlainText
        font.bold: true
    }
    // A symbol beside a text.
    component SymbolRow: RowLayout {
        property alias symbol: icon.symbol
        property alias text: rowText.text
        Layout.fillWidth: true
        spacing: 10
        SymbolIcon {
            id: icon
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            color: rowText.color
        }
        Label {
            id: rowText
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
    component Footer: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        opacity: 0.7
        font.pointSize: Qt.application.font.pointSize * 0.9
    }

    contentItem: ColumnLayout {
        id: content
        spacing: 0
        focus: true
        Keys.onReturnPressed: sheet.close()
        Keys.onEnterPressed: sheet.close()

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12
            SymbolIcon {
                symbol: info.headerSymbol
                sourceSize: Qt.size(28, 28)
                color: sheet.palette.placeholderText
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "serverInfoKind"
                    text: info.kindText
                    textFormat: Text.PlainText
                    opacity: 0.7
                    font.pointSize: Qt.application.font.pointSize * 0.85
                }
                TextEdit {
                    objectName: "serverInfoUrl"
                    Layout.fillWidth: true
                    text: info.url
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: "monospace"
                    font.pointSize: Qt.application.font.pointSize * 1.2
                    color: sheet.palette.windowText
                    selectionColor: sheet.palette.highlight
                    selectedTextColor: sheet.palette.highlightedText
                }
            }
            Button {
                objectName: "serverInfoDone"
                text: qsTr("Done")
                highlighted: true
                onClicked: sheet.close()
            }
        }
        MenuSeparator {
            Layout.fillWidth: true
            padding: 0
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: scroll.availableWidth - 40
                x: 20
                spacing: 8

                // ─── Who runs it ─────────────────────────────────────────────────────────────
                SectionHeader {
                    text: qsTr("Who runs it")
                }
                FactRow {
                    objectName: "factRunBy"
                    visible: info.hasFacts
                    label: qsTr("Run by")
                    value: info.operatorName
                }
                FactRow {
                    objectName: "factHostedBy"
                    visible: info.hasFacts
                    label: qsTr("Hosted by")
                    value: info.hosting
                }
                FactRow {
                    objectName: "factCountry"
                    visible: info.hasFacts
                    label: qsTr("Country")
                    value: info.country
                }
                LinkRow {
                    objectName: "factWebsite"
                    visible: info.website.length > 0
                    label: qsTr("Website")
                    linkText: info.website
                    target: info.website
                }
                LinkRow {
                    objectName: "factTerms"
                    visible: info.terms.length > 0
                    label: qsTr("Terms")
                    linkText: qsTr("Read")
                    target: info.terms
                }
                Label {
                    objectName: "factNote"
                    visible: info.note.length > 0
                    Layout.fillWidth: true
                    text: info.note
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "#c64600"
                    font.pointSize: Qt.application.font.pointSize * 0.85
                }
                Label {
                    objectName: "noFacts"
                    visible: !info.hasFacts
                    Layout.fillWidth: true
                    text: info.noFactsText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    opacity: 0.7
                }
                Footer {
                    objectName: "factsFooter"
                    visible: text.length > 0
                    text: info.factsFooter
                }

                // ─── What the relay says about itself ────────────────────────────────────────
                SectionHeader {
                    visible: info.isRelay
                    text: qsTr("What the relay says about itself")
                }
                BusyIndicator {
                    objectName: "documentLoading"
                    visible: info.isRelay && info.loading
                    running: visible
                    implicitWidth: 24
                    implicitHeight: 24
                }
                Label {
                    objectName: "noDocument"
                    visible: info.isRelay && !info.loading && !info.hasDocument
                    Layout.fillWidth: true
                    text: info.noDocumentText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    opacity: 0.7
                }
                ColumnLayout {
                    objectName: "document"
                    visible: info.isRelay && !info.loading && info.hasDocument
                    Layout.fillWidth: true
                    spacing: 8
                    FactRow {
                        objectName: "documentName"
                        visible: info.hasName
                        label: qsTr("Name")
                        value: info.name
                    }
                    // With the values, not under the labels: it is what the relay says, not a
                    // heading of the rows.
                    Label {
                        objectName: "documentDescription"
                        visible: info.hasDescription
                        Layout.fillWidth: true
                        Layout.leftMargin: sheet.labelColumn + 12
                        text: info.description
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pointSize: Qt.application.font.pointSize * 0.95
                    }
                    FactRow {
                        objectName: "documentContact"
                        visible: info.hasContact
                        label: qsTr("Contact")
                        value: info.contact
                    }
                    FactRow {
                        objectName: "documentSoftware"
                        visible: info.hasSoftware
                        label: qsTr("Software")
                        value: info.software
                    }
                    LinkRow {
                        objectName: "documentTerms"
                        visible: info.termsOfService.length > 0
                        label: qsTr("Terms of service")
                        linkText: qsTr("Read")
                        target: info.termsOfService
                    }
                    LinkRow {
                        objectName: "documentPrivacy"
                        visible: info.privacyPolicy.length > 0
                        label: qsTr("Privacy policy")
                        linkText: qsTr("Read")
                        target: info.privacyPolicy
                    }
                }

                // ─── What it can and can't see ───────────────────────────────────────────────
                SectionHeader {
                    text: qsTr("What it can see")
                }
                Repeater {
                    model: info.canSee
                    delegate: SymbolRow {
                        objectName: "canSee" + index
                        symbol: "eye"
                        text: modelData
                    }
                }
                Footer {
                    objectName: "routeFooter"
                    text: info.routeFooter
                }
                SectionHeader {
                    text: qsTr("What it can't see")
                }
                Repeater {
                    model: info.cantSee
                    delegate: SymbolRow {
                        objectName: "cantSee" + index
                        symbol: "eye.slash"
                        text: modelData
                    }
                }
                SymbolRow {
                    objectName: "keepsCopies"
                    Layout.topMargin: 14
                    Layout.bottomMargin: 20
                    symbol: "exclamationmark.triangle"
                    text: info.keepsCopiesText
                }
            }
        }
    }
}
