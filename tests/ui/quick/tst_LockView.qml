import QtQuick
import QtTest
import Ruvo.Common
import Ruvo.Conversation

// The lock screen from the keyboard: Return unlocks, a wrong passphrase empties the field and
// leaves it ready for the next try.
// TestCase itself is invisible: the screens under test are made in the item around it.
Item {
    id: stage
    width: 600
    height: 480

    TestCase {
        id: test
        name: "LockView"
        when: windowShown
        width: 600
        height: 480

        Component {
            id: lockView
            LockView {
                width: 600
                height: 480
            }
        }

        function type(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        function test_returnUnlocksAndAWrongPassphraseEmptiesTheField() {
            fixture.lockWithPassphrase("right")
            verify(AppContext.appLock.isLocked)
            const view = createTemporaryObject(lockView, stage)
            const field = findChild(view, "passphraseField")
            const unlock = findChild(view, "unlockButton")
            const error = findChild(view, "lockError")
            tryVerify(() => field.activeFocus, 5000, "the field has no focus")
            verify(!unlock.enabled)
            verify(!error.visible)

            keyClick(Qt.Key_Return)
            verify(!findChild(view, "unlockProgress").visible, "an empty field started an unlock")

            type("wrong")
            compare(field.text, "wrong")
            verify(unlock.enabled)
            keyClick(Qt.Key_Return)
            tryCompare(error, "text", "That passphrase isn't right.", 20000)
            verify(error.visible)
            compare(field.text, "")
            verify(!unlock.enabled)
            tryVerify(() => field.enabled && field.activeFocus, 5000, "the field is not ready again")
            verify(AppContext.appLock.isLocked)

            type("right")
            keyClick(Qt.Key_Return)
            tryCompare(AppContext.appLock, "isLocked", false, 20000)
        }
    }
}
