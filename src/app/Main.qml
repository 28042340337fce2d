import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ruvo.Common
import Ruvo.Conversation
import Ruvo.Settings
import Ruvo.Groups
import Ruvo.App
import Ruvo.SelfTest
import Ruvo.Backup

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 900
    height: 620
    minimumWidth: 720
    minimumHeight: 520
    visible: true
    // The shown chat's name, or the app's (also while locked).
    title: root.windowTitle

    RootViewModel { id: root }
    AppCommands { id: commands }

    menuBar: MenuBar {
        objectName: "menuBar"
        Menu {
            title: qsTr("&Ruvo")
            MenuItem {
                objectName: "checkForUpdatesCommand"
                text: qsTr("Check for Updates…")
                enabled: commands.checkEnabled
                onTriggered: commands.checkForUpdates()
            }
            MenuItem {
                objectName: "settingsCommand"
                text: qsTr("Settings…")
                onTriggered: settingsWindow.present(window)
            }
            MenuItem {
                objectName: "lockCommand"
                text: qsTr("Lock Ruvo")
                enabled: commands.lockEnabled
                onTriggered: commands.lock()
            }
            MenuSeparator {}
            MenuItem {
                objectName: "quitCommand"
                text: qsTr("Quit")
                onTriggered: Qt.quit()
            }
        }
        Menu {
            title: qsTr("&View")
            MenuItem {
                objectName: "sidebarCommand"
                text: commands.sidebarTitle
                enabled: commands.sidebarEnabled
                onTriggered: commands.toggleSidebar()
            }
        }
    }

    Shortcut {
        sequence: DesktopShortcuts.settings
        onActivated: settingsWindow.present(window)
    }
    Shortcut {
        objectName: "lockShortcut"
        // From every window of the app: the settings window too.
        context: Qt.ApplicationShortcut
        sequence: DesktopShortcuts.lock
        enabled: commands.lockEnabled
        onActivated: commands.lock()
    }
    Shortcut {
        sequence: DesktopShortcuts.quit
        onActivated: Qt.quit()
    }
    Shortcut {
        sequence: DesktopShortcuts.sidebar
        enabled: commands.sidebarEnabled
        onActivated: commands.toggleSidebar()
    }

    // The main screen is made in pieces over several turns, unseen, while the screen before it
    // (the waiting view) stays: made in one turn it would leave the window unanswered for that
    // long. It takes the screen's place only once it is whole.
    Loader {
        id: mainSlot
        objectName: "mainSlot"
        anchors.fill: parent
        asynchronous: true
        active: root.screen === RootViewModel.Main
        // Laid out while it is made (so that the chat list makes only the rows it shows), but
        // neither drawn nor answering until it is whole.
        opacity: status === Loader.Ready ? 1 : 0
        enabled: status === Loader.Ready
        sourceComponent: mainInterface
        // The chats appeared: the app wires its controllers.
        onLoaded: root.mainInterfaceShown()
    }

    Loader {
        id: screen
        objectName: "rootScreen"
        anchors.fill: parent
        sourceComponent: {
            switch (root.screen) {
            case RootViewModel.Main: return mainSlot.status === Loader.Ready ? null : waiting
            case RootViewModel.Recovery: return recovery
            case RootViewModel.Lock: return lockScreen
            case RootViewModel.TestHost: return testHost
            default: return waiting
            }
        }
    }

    Component {
        id: mainInterface
        Loader {
            objectName: "mainInterface"
            sourceComponent: root.mainContent === RootViewModel.LockScreen ? lockedChats : chats
            // Declared here, not beside the other screens: what this loader makes first is then
            // made in pieces with it; what it makes later (after an unlock) comes at once.
            Component {
                id: chats
                ContentView {}
            }
            Component {
                id: lockedChats
                LockView {}
            }
        }
    }
    Component {
        id: lockScreen
        LockView {}
    }
    Component {
        id: recovery
        RecoveryView {
            model: RecoveryViewModel {}
        }
    }
    Component {
        id: waiting
        WaitingView { rootModel: root }
    }
    Component {
        id: testHost
        TestRunView {}
    }

    SettingsWindow {
        id: settingsWindow
        available: commands.settingsAvailable
    }
    // Screens ask for the settings window through the router (after choosing its tab).
    Connections {
        target: AppContext.router
        function onSettingsWindowRequested() {
            settingsWindow.present(window)
        }
    }

    // A server's information sheet, asked for through the router; made afresh for each request.
    Loader {
        id: serverInfo
        objectName: "serverInfoSlot"
        property string url
        property int kind
        active: false
        sourceComponent: ServerInfoSheet {
            url: serverInfo.url
            kind: serverInfo.kind
            onClosed: serverInfo.active = false
        }
        Connections {
            target: AppContext.router
            function onServerInfoRequested(url, kind) {
                serverInfo.active = false
                serverInfo.url = url
                serverInfo.kind = kind
                serverInfo.active = true
            }
        }
    }

    // A group's information sheet, asked for through the router (the group chat asks); made
    // afresh for each request.
    Loader {
        id: groupInfo
        objectName: "groupInfoSlot"
        property string groupId
        active: false
        sourceComponent: GroupInfoSheet {
            groupId: groupInfo.groupId
            onClosed: groupInfo.active = false
        }
        Connections {
            target: AppContext.router
            function onGroupInfoRequested(groupId) {
                groupInfo.active = false
                groupInfo.groupId = groupId
                groupInfo.active = true
            }
        }
    }

    // The backup flow's sheet: over this window, whichever window asked for it.
    BackupSheetHost {}
    Connections {
        target: BackupSession
        function onShownChanged() {
            if (!BackupSession.shown)
                return
            window.raise()
            window.requestActivate()
        }
    }

    DialogHost {}
    // Screen readers reach only the open sheet or alert, not what it covers.
    SheetCover { target: window }
}
