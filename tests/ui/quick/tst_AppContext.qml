import QtQuick
import QtTest
import Ruvo.Common

// The screens stand on the app's context: it is there before any screen is made.
TestCase {
    name: "AppContext"

    function test_theContextHasTheRouterAndAMessenger() {
        verify(AppContext.router !== null)
        verify(AppContext.hasMessenger)
        compare(AppContext.router.selectedContact, "")
    }
}
