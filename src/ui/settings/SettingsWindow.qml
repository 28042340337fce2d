import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Settings

// The settings window: empty until start-up has built the messenger; then the locked notice while
// the app is locked, else the tabs on the router's tab. Locking or closing the window discards
// the tabs' views and whatever they held; unlocking or opening it starts them afresh.
ApplicationWindow {
    id: settings
    objectName: "settingsWindow"
    property bool available: false
    title: qsTr("Settings")
    width: content.fixedWidth
    height: content.fixedHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false

    // Takes the window it belongs to; shows this one in front, over that window and whole on its
    // screen when it opens (left to the desktop, it could open in a corner, partly off the
    // screen); a window already open stays where the user put it.
    function present(owner) {
        if (!visible && owner) {
            // The screen's room without the desktop's panels, as Qt Quick reports it.
            const screen = owner.screen
            const area = screen ? Qt.rect(screen.virtualX, screen.virtualY,
                                          screen.desktopAvailableWidth,
                                          screen.desktopAvailableHeight)
                                : Qt.rect(0, 0, width, height)
            const spot = content.placement(Qt.rect(owner.x, owner.y, owner.width, owner.height),
                                           Qt.size(width, height), area)
            x = spot.x
            y = spot.y
        }
        show()
        raise()
        requestActivate()
    }

    // Screen readers reach only the open sheet or alert, not what it covers.
    SheetCover {
        objectName: "settingsSheetCover"
        target: settings
    }

    SettingsModel { id: content
        readonly property int fixedWidth: 560
        readonly property int fixedHeight: 480
    }

    ColumnLayout {
        objectName: "lockedNotice"
        anchors.centerIn: parent
        visible: settings.available && content.locked
        spacing: 12
        IconImage {
            Layout.alignment: Qt.AlignHCenter
            name: "system-lock-screen-symbolic"
            sourceSize: Qt.size(36, 36)
            color: settings.palette.placeholderText
        }
        Label {
            objectName: "lockedTitle"
            Layout.alignment: Qt.AlignHCenter
            text: content.lockedTitle
            textFormat: Text.PlainText
            font.bold: true
        }
        Label {
            objectName: "lockedLine"
            Layout.alignment: Qt.AlignHCenter
            text: content.lockedLine
            textFormat: Text.PlainText
            color: settings.palette.placeholderText
        }
    }

    Loader {
        objectName: "settingsTabs"
        anchors.fill: parent
        // Only while shown: the tabs' models watch every save and the servers' health.
        active: settings.available && !content.locked && settings.visible
        sourceComponent: ColumnLayout {
            spacing: 0
            TabBar {
                id: bar
                objectName: "settingsTabBar"
                Layout.fillWidth: true
                currentIndex: content.tabIndex
                onCurrentIndexChanged: content.tabIndex = currentIndex
                TabButton { objectName: "profileTabButton"; text: qsTr("Profile") }
                TabButton { objectName: "securityTabButton"; text: qsTr("Security") }
                TabButton { objectName: "networkTabButton"; text: qsTr("Network") }
                TabButton { objectName: "relaysTabButton"; text: qsTr("Relays") }
                TabButton { objectName: "backupTabButton"; text: qsTr("Backup") }
                TabButton { objectName: "privacyTabButton"; text: qsTr("Privacy") }
            }
            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: content.tabIndex
                Loader { sourceComponent: ProfileTab {} }
                Loader { sourceComponent: SecurityTab {} }
                Loader { sourceComponent: NetworkTab {} }
                Loader { sourceComponent: RelaysTab {} }
                Loader { sourceComponent: BackupTab {} }
                Loader { sourceComponent: PrivacyTab {} }
            }
        }
    }
}
