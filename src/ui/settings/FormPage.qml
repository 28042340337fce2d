import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A settings tab's page: its sections one below the other, scrolling when they need more room.
ScrollView {
    id: page
    default property alias sections: column.data

    contentWidth: availableWidth
    padding: 16

    // Set here, not as a child: children of this file would land in `sections`.
    contentData: ColumnLayout {
        id: column
        width: page.availableWidth
        spacing: 18
    }
}
