import QtQuick
import QtQuick.Controls
import QtTest
import Ruvo.Common

// The message list keeps the newest message in sight as bubbles arrive, grow after they were
// placed (a picture coming in, a long text wrapping) and the view changes size; a user who
// scrolls up stays where they are until they scroll back down. A short chat sits at the bottom.
TestCase {
    id: testCase
    name: "MessageListView"
    when: windowShown
    visible: true
    width: 500
    height: 400

    Component {
        id: listComponent
        MessageListView {
            id: list
            width: 480
            height: 380
            spacing: 6
            model: ListModel {}
            delegate: Rectangle {
                required property int index
                required property real tall
                objectName: "bubble" + index
                width: ListView.view.width - 24
                // Grows after it was placed, as a picture's thumbnail does.
                property real extra: 0
                height: tall + extra
                color: index % 2 ? "lightsteelblue" : "wheat"
            }
        }
    }

    function init() {
        failOnWarning(/Binding loop/)
    }

    function makeList(heights) {
        const list = createTemporaryObject(listComponent, testCase)
        verify(list)
        for (const tall of heights)
            list.model.append({ tall: tall })
        return list
    }

    // The last bubble's bottom is inside the view.
    function newestShown(list) {
        const last = list.itemAtIndex(list.count - 1)
        if (!last)
            return false
        const bottom = last.mapToItem(list, 0, last.height).y
        return bottom <= list.height + 0.5 && bottom > 0
    }

    function test_opensOnTheNewestOfLongMessages() {
        const list = makeList([400, 350, 600, 500, 420, 380, 450])
        tryVerify(() => newestShown(list))
        verify(list.followsNewest)
    }

    function test_aShortChatSitsAtTheBottom() {
        const list = makeList([40, 50])
        tryVerify(() => newestShown(list))
        const last = list.itemAtIndex(1)
        tryVerify(() => Math.abs(last.mapToItem(list, 0, last.height).y - (list.height - 12)) < 1)
    }

    function test_followsArrivalsGrowthAndResizes() {
        const list = makeList([300, 250, 400])
        tryVerify(() => newestShown(list))
        // A picture arrives: placed small, it grows when its thumbnail is ready.
        list.model.append({ tall: 40 })
        tryVerify(() => newestShown(list))
        list.itemAtIndex(list.count - 1).extra = 280
        tryVerify(() => newestShown(list))
        // Short messages after a long text.
        list.model.append({ tall: 900 })
        for (let i = 0; i < 3; ++i)
            list.model.append({ tall: 30 })
        tryVerify(() => newestShown(list))
        // The window gets smaller and larger again.
        list.height = 200
        tryVerify(() => newestShown(list))
        list.height = 380
        tryVerify(() => newestShown(list))
        verify(list.followsNewest)
    }

    function test_aUserWhoScrolledUpStaysUntilBackAtTheNewest() {
        const list = makeList([300, 250, 400, 350, 300])
        tryVerify(() => newestShown(list))
        mouseWheel(list, list.width / 2, list.height / 2, 0, 360)
        tryVerify(() => !list.followsNewest)
        // The wheel's scroll runs on a little after the last step.
        tryVerify(() => !list.moving)
        const kept = list.contentY
        list.model.append({ tall: 60 })
        list.model.append({ tall: 60 })
        // Settling happens later in the event loop: give it its turns, then nothing has moved.
        tryVerify(() => list.count === 7)
        waitForRendering(list)
        compare(list.contentY, kept)
        verify(!newestShown(list))

        // Back down to the newest: it follows again.
        for (let i = 0; i < 40 && !list.atYEnd; ++i) {
            mouseWheel(list, list.width / 2, list.height / 2, 0, -360)
            tryVerify(() => !list.moving)
        }
        tryVerify(() => list.followsNewest)
        list.model.append({ tall: 80 })
        tryVerify(() => newestShown(list))

        // Scrolled up again, the app may still bring the newest back (a message of one's own).
        mouseWheel(list, list.width / 2, list.height / 2, 0, 360)
        tryVerify(() => !list.followsNewest)
        tryVerify(() => !list.moving)
        list.showNewest()
        tryVerify(() => newestShown(list))
        verify(list.followsNewest)
    }
}
