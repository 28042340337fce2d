import QtQuick
import QtQuick.Controls

// The messages of a chat, the newest at the bottom. It opens on the newest message and stays on
// it while messages arrive, pictures come in and the window changes size, until the user scrolls
// up; scrolling back down to the newest makes it follow again. A short chat sits at the bottom,
// next to the composer.
ListView {
    id: list

    // Whether the view keeps the newest message in sight.
    property bool followsNewest: true
    // True while the view moves itself: only the user's moves change `followsNewest`.
    property bool settling: false

    // Takes nothing; shows the newest message and follows again (as after sending one).
    function showNewest() {
        followsNewest = true
        Qt.callLater(settle)
    }

    // Lays the list out again after a change of content or size. The top margin is set here and
    // not bound: the content height follows the margins, so a binding would feed itself.
    function settle() {
        settling = true
        topMargin = Math.max(12, height - contentHeight - bottomMargin)
        if (followsNewest && !dragging && !scrollBar.pressed)
            positionViewAtEnd()
        settling = false
    }

    clip: true
    topMargin: 12
    bottomMargin: 12
    leftMargin: 12
    rightMargin: 12

    // Bubbles grow as their texts wrap and their pictures load, after they were placed: any
    // change of the content's height settles the list again.
    onContentHeightChanged: Qt.callLater(settle)
    onHeightChanged: Qt.callLater(settle)
    onCountChanged: Qt.callLater(settle)
    Component.onCompleted: Qt.callLater(settle)
    // Only the user's own moves (wheel, drag, flick, scroll bar) decide: away from the end is
    // leaving the newest, back at the end is coming back. The list also moves by itself, later,
    // as it lays out what settling changed.
    onContentYChanged: {
        if (!settling && (moving || scrollBar.pressed))
            followsNewest = atYEnd
    }
    onMovementEnded: followsNewest = atYEnd

    ScrollBar.vertical: ScrollBar {
        id: scrollBar
        policy: ScrollBar.AsNeeded
    }
}
