import QtQuick
import QtQuick.Controls
import QtTest
import Ruvo.SelfTest

// The test-host window before any test: the title, the offline badge, an empty summary, and the
// filter's line for each of its three choices.
TestCase {
    id: testCase
    name: "TestRunView"
    when: windowShown
    visible: true
    width: 900
    height: 620

    Component {
        id: viewComponent
        TestRunView {
            anchors.fill: parent
        }
    }

    function test_theFilterPicksTheLineUnderIt() {
        const view = createTemporaryObject(viewComponent, testCase)
        compare(findChild(view, "testRunTitle").text, "Ruvo is running its tests")
        compare(findChild(view, "testRunBadgeText").text, "Test network: no real relays or Tor")
        compare(findChild(view, "testRunDone").text, "0 of 0 tests")
        verify(!findChild(view, "testRunFailed").visible)
        compare(findChild(view, "testRunRunning").text, "0 running")
        const line = findChild(view, "testRunEmpty")
        compare(line.text, "Waiting for the first test…")
        mouseClick(findChild(view, "filterRunning"))
        compare(line.text, "Nothing running right now.")
        mouseClick(findChild(view, "filterFailed"))
        compare(line.text, "No failures.")
        mouseClick(findChild(view, "filterAll"))
        compare(line.text, "Waiting for the first test…")
    }
}
