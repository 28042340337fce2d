import QtQuick
import QtQuick.Controls
import QtTest
import Ruvo.Common
import Ruvo.Conversation

// A name of markup that would fetch an image from a loopback listener, on every screen that
// shows a name: the chat list rows (contact, group, invite), the chat's title, the invitation
// panel of an expired invite, the composer's placeholder, the abuse report and the security-code sheet. Each shows the text as written, and nothing is fetched: the same
// text drawn as markup on purpose afterwards is fetched, so the screens' fetches would have come
// by then.
TestCase {
    id: testCase
    name: "HostileName"
    when: windowShown
    visible: true
    width: 900
    height: 620

    Component {
        id: contentComponent
        ContentView {
            anchors.fill: parent
        }
    }
    Component {
        id: reportComponent
        ReportSheet {}
    }
    Component {
        id: verifyComponent
        VerifySheet {}
    }
    // What the screens must never do with a name.
    Component {
        id: markupComponent
        Text {
            textFormat: Text.RichText
        }
    }

    function init() {
        fixture.setHasChosenPrivacy(true)
    }

    function cleanup() {
        fixture.removeAllChats()
        AppContext.router.selectedContact = ""
    }

    // Takes a view, an objectName and the name; checks that the item shows the name as written.
    function expectShown(view, objectName, hostile) {
        const item = findChild(view, objectName)
        verify(item !== null && item.visible, objectName)
        compare(item.text, hostile, objectName)
        compare(item.textFormat, Text.PlainText, objectName)
    }

    function test_aNameOfMarkupIsShownAsWrittenAndFetchesNothing() {
        const port = fixture.listenForFetches()
        const hostile = "<b>Eve</b><img src=\"http://127.0.0.1:" + port + "/x.png\">"
        const eve = fixture.addContact(hostile)
        const group = fixture.addGroup(hostile)
        const invited = fixture.addInvitation(hostile)
        const view = createTemporaryObject(contentComponent, testCase)
        tryCompare(findChild(view, "chatList"), "count", 3)

        for (const id of [eve, group, invited]) {
            tryVerify(() => findChild(view, "chatRow-" + id) !== null)
            expectShown(findChild(view, "chatRow-" + id), "chatRowName", hostile)
        }
        compare(findChild(findChild(view, "chatRow-" + eve), "avatarInitial").text, "<")
        for (const id of [eve, group]) {
            AppContext.router.selectedContact = id
            tryVerify(() => findChild(view, "chatTitle") !== null
                      && findChild(view, "chatTitle").text === hostile)
            expectShown(view, "chatTitle", hostile)
            waitForRendering(view)
        }

        // A contact still connecting is named in the composer's placeholder.
        fixture.setContactState(eve, "connecting")
        AppContext.router.selectedContact = eve
        tryVerify(() => findChild(view, "composerPlaceholder") !== null)
        expectShown(view, "composerPlaceholder", "Waiting for " + hostile + " to come online…")
        waitForRendering(view)

        fixture.expireInvitations()
        AppContext.router.selectedContact = invited
        tryVerify(() => findChild(view, "inviteExpiredDescription") !== null
                  && findChild(view, "inviteExpiredDescription").visible)
        const description = findChild(view, "inviteExpiredDescription")
        verify(description.text.endsWith("connect with " + hostile + "."), description.text)
        compare(description.textFormat, Text.PlainText)
        waitForRendering(view)

        // The chat's sheets: the report (the name, and a message of markup to quote) and the
        // security code.
        fixture.receiveText(eve, hostile)
        fixture.setSafetyCode(eve, "12345 67890")
        const report = createTemporaryObject(reportComponent, testCase, { contactId: eve })
        tryCompare(report, "opened", true)
        expectShown(report.contentItem, "reportTitle", "Report " + hostile)
        expectShown(report.contentItem, "reportMessageQuote", hostile)
        compare(findChild(report.contentItem, "reportAlsoBlock").text, "Also block " + hostile)
        waitForRendering(report.contentItem)
        report.close()
        const verifying = createTemporaryObject(verifyComponent, testCase, { contactId: eve })
        tryCompare(verifying, "opened", true)
        expectShown(verifying.contentItem, "verifyTitle", "Security code with " + hostile)
        verify(findChild(verifying.contentItem, "verifyExplanation").text.indexOf(hostile) > 0)
        waitForRendering(verifying.contentItem)
        verifying.close()

        createTemporaryObject(markupComponent, testCase,
                              { text: hostile.replace("/x.png", "/control.png") })
        tryVerify(() => fixture.fetchedPaths().indexOf("/control.png") >= 0, 20000,
                  "the markup drawn on purpose is fetched")
        compare(fixture.fetchedPaths().filter(path => path !== "/control.png"), [])
    }
}
