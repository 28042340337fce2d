import QtQuick
import QtQuick.Controls
import QtTest
import Ruvo.Common
import Ruvo.Conversation

// The main window's content over the fixture's messenger: the list and its overlay, the detail of
// the selection, the sidebar button and the new-chat menu.
TestCase {
    id: testCase
    name: "ContentView"
    when: windowShown
    // A test case is hidden by default; the screen must show to take clicks and lay out.
    visible: true
    width: 900
    height: 620

    Component {
        id: contentComponent
        ContentView {
            anchors.fill: parent
        }
    }

    function init() {
        fixture.setHasChosenPrivacy(true)
    }

    function cleanup() {
        fixture.removeAllChats()
        AppContext.router.selectedContact = ""
        AppContext.router.sidebarHidden = false
    }

    // Takes the view and a chat id; waits for the list to lay out that chat's row.
    function rowOf(view, id) {
        tryVerify(() => findChild(view, "chatRow-" + id) !== null)
        return findChild(view, "chatRow-" + id)
    }

    function makeView() {
        const view = createTemporaryObject(contentComponent, testCase)
        verify(view)
        return view
    }

    function test_withoutChatsTheListSaysSoAndTheDetailAsksForAChoice() {
        const view = makeView()
        const title = findChild(view, "noChatsTitle")
        verify(title.visible)
        compare(title.text, "No chats yet")
        compare(findChild(view, "noChatsDescription").text,
                "Create an invite and send it to someone, or paste one you received.")
        compare(findChild(view, "selectChatPlaceholder").text, "Select a chat")
        compare(findChild(view, "relayStatusText").text, "No relays in use")
        verify(!findChild(view, "torStatusRow").visible)
    }

    function test_theChatsAreListedAndTheSelectedOneIsShown() {
        const ana = fixture.addContact("Ana")
        const team = fixture.addGroup("Team")
        const view = makeView()
        tryCompare(findChild(view, "chatList"), "count", 2)
        verify(!findChild(view, "noChatsOverlay").visible)

        const anaRow = rowOf(view, ana)
        compare(findChild(anaRow, "chatRowName").text, "Ana")
        compare(findChild(anaRow, "chatRowStatus").text, "Connected")
        compare(findChild(anaRow, "avatarInitial").text, "A")
        verify(!findChild(anaRow, "chatRowBadge").visible)
        verify(!findChild(anaRow, "chatRowTimer").visible)
        const teamRow = rowOf(view, team)
        compare(findChild(teamRow, "chatRowName").text, "Team")

        mouseClick(anaRow)
        compare(AppContext.router.selectedContact, ana)
        tryCompare(findChild(view, "chatTitle"), "text", "Ana")
        mouseClick(teamRow)
        compare(AppContext.router.selectedContact, team)
        tryCompare(findChild(view, "chatTitle"), "text", "Team")

        // A chat created while the window shows comes into the list.
        const bo = fixture.addContact("Bo")
        rowOf(view, bo)
        tryCompare(findChild(view, "chatList"), "count", 3)
    }

    // Tab reaches the list; Up and Down move through it from the selected chat, Return opens.
    function test_theChatListIsReachedMovedThroughAndOpenedByKeyboard() {
        fixture.addContact("Ana")
        fixture.addContact("Bo")
        fixture.addContact("Cy")
        const view = makeView()
        const list = findChild(view, "chatList")
        tryCompare(list, "count", 3)
        const middle = list.model.idAt(1)
        AppContext.router.selectedContact = middle
        findChild(view, "sidebarButton").forceActiveFocus()
        for (let i = 0; i < 4 && !list.activeFocus; ++i)
            keyClick(Qt.Key_Tab)
        verify(list.activeFocus, "Tab never reached the chat list")
        compare(list.currentIndex, 1)
        verify(findChild(list.currentItem, "chatListFocus").visible)

        keyClick(Qt.Key_Down)
        compare(list.currentIndex, 2)
        compare(AppContext.router.selectedContact, middle, "moving alone opens nothing")
        keyClick(Qt.Key_Return)
        compare(AppContext.router.selectedContact, list.model.idAt(2))
        tryCompare(findChild(view, "chatTitle"), "text", fixture.contactName(list.model.idAt(2)))
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Enter)
        compare(AppContext.router.selectedContact, list.model.idAt(0))
    }

    function test_theSidebarButtonHidesAndShowsTheList() {
        const view = makeView()
        const sidebar = findChild(view, "sidebar")
        verify(sidebar.visible)
        mouseClick(findChild(view, "sidebarButton"))
        verify(AppContext.router.sidebarHidden)
        verify(!sidebar.visible)
        verify(findChild(view, "sidebarButton").visible)
        mouseClick(findChild(view, "sidebarButton"))
        verify(sidebar.visible)
    }

    function test_theNewChatMenuOpensTheSheetInItsModes() {
        const view = makeView()
        const model = findChild(view, "mainWindowModel")
        const menu = findChild(view, "newChatMenu")
        const sheet = findChild(view, "newChatSheet")

        mouseClick(findChild(view, "newChatButton"))
        tryCompare(menu, "opened", true)
        mouseClick(findChild(view, "useInviteLinkItem"))
        compare(model.newChatMode, MainWindowModel.Accept)
        compare(model.newChatLink, "")
        tryCompare(sheet, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(sheet, "opened", false)
        compare(model.newChatMode, MainWindowModel.None)

        mouseClick(findChild(view, "newChatButton"))
        tryCompare(menu, "opened", true)
        mouseClick(findChild(view, "createInviteLinkItem"))
        compare(model.newChatMode, MainWindowModel.Create)
        model.closeNewChat()
        tryCompare(sheet, "opened", false)
    }

    function test_theFirstRunSheetTakesPrecedenceAndEscapeKeepsIt() {
        fixture.setHasChosenPrivacy(false)
        const view = makeView()
        const firstRun = findChild(view, "welcomeSheet")
        tryCompare(firstRun, "opened", true)
        findChild(view, "mainWindowModel").useInviteLink()
        keyClick(Qt.Key_Escape)
        verify(firstRun.opened)
        verify(!findChild(view, "newChatSheet").opened)
        fixture.setHasChosenPrivacy(true)
        tryCompare(firstRun, "opened", false)
        tryCompare(findChild(view, "newChatSheet"), "opened", true)
    }
}
