import QtQuick
import QtQuick.Controls
import QtTest
import Ruvo.Common
import Ruvo.Groups

// The group screens as drawn: a group's row and chat with a name of markup that would fetch an
// image from a loopback listener (shown as written, nothing fetched), and an empty group, whose
// chat shows only the encryption notice, at the bottom of the list; and a chat made with an error
// waiting for it.
TestCase {
    id: testCase
    name: "GroupScreens"
    when: windowShown
    visible: true
    width: 800
    height: 600

    Component {
        id: rowComponent
        GroupRow {
            width: 300
        }
    }
    Component {
        id: chatComponent
        GroupChatView {
            anchors.fill: parent
        }
    }
    // What the screens must never do with a name.
    Component {
        id: markupComponent
        Text {
            textFormat: Text.RichText
        }
    }

    function cleanup() {
        fixture.removeAllChats()
        AppContext.router.selectedContact = ""
    }

    function expectShown(root, objectName, text) {
        const item = findChild(root, objectName)
        verify(item !== null, objectName)
        compare(item.text, text, objectName)
        compare(item.textFormat, Text.PlainText, objectName)
    }

    function test_aGroupNamedInMarkupIsShownAsWrittenAndFetchesNothing() {
        const port = fixture.listenForFetches()
        const hostile = "<b>Eve</b><img src=\"http://127.0.0.1:" + port + "/x.png\">"
        const row = createTemporaryObject(rowComponent, testCase, {
            groupId: "A", name: hostile, subtitle: "Invitation from " + hostile, badge: "New",
            timerMark: true
        })
        expectShown(row, "chatRowName", hostile)
        expectShown(row, "chatRowStatus", "Invitation from " + hostile)
        expectShown(row, "chatRowBadgeText", "New")
        verify(findChild(row, "chatRowTimer").visible)
        waitForRendering(row)

        const id = fixture.addGroup(hostile)
        const view = createTemporaryObject(chatComponent, testCase, { groupId: id })
        expectShown(view, "chatTitle", hostile)
        expectShown(view, "composerPlaceholder", "You can't send to this group")
        const dialog = findChild(view, "deleteGroupDialog")
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "Delete " + hostile + "?")
        compare(dialog.header.textFormat, Text.PlainText)
        waitForRendering(view)
        dialog.close()

        createTemporaryObject(markupComponent, testCase,
                              { text: hostile.replace("/x.png", "/control.png") })
        tryVerify(() => fixture.fetchedPaths().indexOf("/control.png") >= 0, 20000,
                  "the markup drawn on purpose is fetched")
        compare(fixture.fetchedPaths().filter(path => path !== "/control.png"), [])
    }

    // A group made while one of its invitations failed is shown with that error at once.
    function test_anErrorLeftForTheGroupIsShownWhenItsChatIsMade() {
        const id = fixture.addGroup("Team")
        fixture.postGroupError(id, "Bo couldn't be invited.")
        const view = createTemporaryObject(chatComponent, testCase, { groupId: id })
        const dialog = findChild(view, "groupErrorDialog")
        tryCompare(dialog, "opened", true)
        compare(findChild(view, "groupErrorText").text, "Bo couldn't be invited.")
        mouseClick(findChild(view, "groupErrorOk"))
        tryCompare(dialog, "visible", false)
        compare(findChild(view, "groupChatModel").error, "")
    }

    function test_anEmptyGroupShowsOnlyTheNoticeAtTheBottom() {
        const id = fixture.addGroup("Team")
        const view = createTemporaryObject(chatComponent, testCase, { groupId: id })
        const list = findChild(view, "chatMessages")
        compare(list.count, 0)
        verify(list.visible)
        const notice = findChild(view, "encryptionNoticeText")
        verify(notice !== null)
        compare(notice.text, "Group messages are end-to-end encrypted. Only the people in the "
                + "group can read them; relays see padded, encrypted data at addresses that "
                + "change with every message.")
        waitForRendering(view)
        // The notice ends just above the composer, not at the top of an empty list.
        const bottom = notice.mapToItem(list, 0, notice.height).y
        verify(bottom > list.height - 60, "the notice ends at " + bottom + " of " + list.height)
    }
}
