import QtQuick
import QtQuick.Controls
import Ruvo.Backup

// Shows the sheet the backup session presents, over the window it is placed in (above the
// first-run sheet), whenever the app is unlocked. It is never dismissed from here: each step's
// own buttons (and Escape where a step allows it) go through the sheet's model.
Popup {
    id: host
    objectName: "backupSheet"

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 520
    padding: 24
    modal: true
    focus: true
    // Over the first-run sheet; the dialog host puts the file panel it asks for above it. (A
    // popup's modal shade keeps the z it was opened with: lowering the sheet under the panel
    // would leave its shade over the panel, taking every click.)
    z: 10
    closePolicy: Popup.NoAutoClose
    visible: BackupSession.shown

    onOpened: if (pages.item) pages.item.forceActiveFocus()

    contentItem: Loader {
        id: pages
        focus: true
        sourceComponent: {
            switch (BackupSession.sheet) {
            case BackupSession.MoveToBackup: return moveToBackup
            case BackupSession.Restore: return restore
            case BackupSession.Erase: return erase
            default: return null
            }
        }
        onLoaded: item.forceActiveFocus()
    }

    Component {
        id: moveToBackup
        MoveToBackupSheet { model: BackupSession.moveToBackup }
    }
    Component {
        id: restore
        RestoreSheet { model: BackupSession.restore }
    }
    Component {
        id: erase
        EraseSheet { model: BackupSession.erase }
    }
}
