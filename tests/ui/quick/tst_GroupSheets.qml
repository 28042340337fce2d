import QtQuick
import QtQuick.Controls
import QtTest
import Ruvo.Common
import Ruvo.Conversation
import Ruvo.Groups

// The group sheets offscreen: "Create Group" and "Invite" enabled only with what they need, Return
// and Escape, the members' rows and code alert, and names of markup shown as written with nothing
// fetched.
Item {
    id: root
    width: 900
    height: 700

    Component {
        id: newGroupComponent
        NewGroupContent {
            width: 440
            height: 480
        }
    }
    Component {
        id: infoComponent
        GroupInfoSheet {}
    }
    Component {
        id: contentViewComponent
        ContentView {
            anchors.fill: parent
        }
    }
    // What the sheets must never do with a name.
    Component {
        id: markupComponent
        Text {
            textFormat: Text.RichText
        }
    }

    TestCase {
        name: "GroupSheets"
        when: windowShown

        function cleanup() {
            fixture.removeAllChats()
            AppContext.router.selectedContact = ""
        }
        function child(parent, name) {
            const found = findChild(parent, name)
            verify(found !== null, name)
            return found
        }
        function openInfo(groupId) {
            const sheet = createTemporaryObject(infoComponent, root, { groupId: groupId })
            tryCompare(sheet, "opened", true)
            return sheet
        }

        function test_createGroupNeedsANameAndATick() {
            const content = createTemporaryObject(newGroupComponent, root)
            const closing = createTemporaryObject(signalSpy, root,
                                                  { target: content, signalName: "closeRequested" })
            const create = child(content, "createGroupButton")
            verify(child(content, "contactChoiceEmpty").visible)
            compare(child(content, "contactChoiceEmpty").text, "Start a chat with someone first.")
            compare(child(content, "newGroupCounter").text, "1 of 10 people")

            fixture.addSendableContact("Ana")
            fixture.addSendableContact("Bo")
            tryVerify(() => findChild(content, "contactChoice_Ana") !== null)
            verify(!child(content, "contactChoiceEmpty").visible)
            const name = child(content, "groupNameField")
            name.text = "  "
            mouseClick(child(content, "contactChoice_Ana"))
            compare(child(content, "newGroupCounter").text, "2 of 10 people")
            verify(!create.enabled, "a blank name")
            name.text = "Friends"
            verify(create.enabled)
            mouseClick(child(content, "contactChoice_Ana"))
            verify(!create.enabled, "nobody ticked")
            mouseClick(child(content, "contactChoice_Bo"))

            name.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(closing, "count", 1)
            verify(AppContext.router.selectedContact !== "")
        }

        function test_theMainWindowsNewGroupSheetClosesOnEscapeAndCancel() {
            fixture.setHasChosenPrivacy(true)
            const view = createTemporaryObject(contentViewComponent, root)
            const windowModel = child(view, "mainWindowModel")
            for (const how of ["escape", "cancel"]) {
                windowModel.startNewGroup()
                tryVerify(() => findChild(view, "newGroupContent") !== null, 5000, how)
                const content = findChild(view, "newGroupContent")
                tryVerify(() => child(content, "groupNameField").activeFocus, 5000, how)
                if (how === "escape")
                    keyClick(Qt.Key_Escape)
                else
                    mouseClick(child(content, "newGroupCancelButton"))
                tryCompare(windowModel, "newGroup", false, 5000, how)
                tryVerify(() => findChild(view, "newGroupContent") === null, 5000, how)
            }
        }

        function test_infoSheetListsMembersAndShowsACodeUntilDone() {
            const id = fixture.addMadeGroup("Friends", ["Ana", "Bo"])
            const sheet = openInfo(id)
            compare(sheet.header.text, "Friends")
            verify(child(sheet.contentItem, "groupInfoSummary").text.startsWith("3 of 10 people."))
            const me = child(sheet.contentItem, "memberRow_Me")
            compare(child(me, "memberName").text, "Me (you)")
            compare(child(me, "memberRole").text, "Made the group")
            verify(!child(me, "memberMenu_Me").visible, "no menu on the own row")
            verify(child(sheet.contentItem, "memberMenu_Ana").visible)
            const add = child(sheet.contentItem, "addPeopleButton")
            verify(add.visible && add.enabled)

            mouseClick(child(sheet.contentItem, "memberCode_Ana"))
            tryCompare(sheet.codeAlert, "opened", true)
            compare(sheet.codeAlert.header.text, "Ana's code")
            verify(/^\d{5}( \d{5}){5}$/.test(child(sheet.codeAlert.contentItem, "memberCodeText").text))
            keyClick(Qt.Key_Escape)
            verify(sheet.codeAlert.visible, "the alert stays until Done")
            mouseClick(child(sheet.codeAlert.contentItem, "memberCodeDoneButton"))
            tryCompare(sheet.codeAlert, "visible", false)

            const menuButton = child(sheet.contentItem, "memberMenu_Ana")
            mouseClick(menuButton)
            const reportItem = child(menuButton, "memberReportItem")
            tryVerify(() => reportItem.visible)
            mouseClick(reportItem)
            tryVerify(() => sheet.reportSheet !== null && sheet.reportSheet.opened)
            compare(sheet.reportSheet.memberName, "Ana")
            compare(sheet.reportSheet.groupId, id)
            keyClick(Qt.Key_Escape)
            tryVerify(() => sheet.reportSheet === null)
            verify(sheet.visible, "the information sheet stays")

            keyClick(Qt.Key_Return)
            tryCompare(sheet, "visible", false)
        }

        function test_addPeopleInviteFollowsTheTicksAndEscapeClosesOnlyIt() {
            const id = fixture.addMadeGroup("Friends", ["Ana"])
            fixture.addSendableContact("Cy")
            const sheet = openInfo(id)
            mouseClick(child(sheet.contentItem, "addPeopleButton"))
            tryVerify(() => sheet.addPeopleSheet !== null && sheet.addPeopleSheet.opened)
            const adding = sheet.addPeopleSheet
            compare(adding.header.text, "Add to Friends")
            compare(child(adding.contentItem, "addPeopleRoom").text, "Room for 8 more.")
            const invite = child(adding.contentItem, "inviteButton")
            verify(!invite.enabled)
            tryVerify(() => findChild(adding.contentItem, "contactChoice_Cy") !== null)
            mouseClick(child(adding.contentItem, "contactChoice_Cy"))
            verify(invite.enabled)
            mouseClick(child(adding.contentItem, "contactChoice_Cy"))
            verify(!invite.enabled)
            keyClick(Qt.Key_Escape)
            tryVerify(() => sheet.addPeopleSheet === null, 5000, "the add-people sheet closes")
            verify(sheet.visible, "the information sheet stays")
        }

        function test_namesOfMarkupAreShownAsWrittenAndFetchNothing() {
            const port = fixture.listenForFetches()
            const hostile = "<b>Eve</b><img src=\"http://127.0.0.1:" + port + "/x.png\">"
            fixture.addSendableContact(hostile)
            const content = createTemporaryObject(newGroupComponent, root)
            tryVerify(() => findChild(content, "contactChoice_" + hostile) !== null)
            const box = child(content, "contactChoice_" + hostile)
            compare(box.contentItem.text, hostile)
            compare(box.contentItem.textFormat, Text.PlainText)
            waitForRendering(content)

            const id = fixture.addMadeGroup(hostile, [hostile])
            const sheet = openInfo(id)
            compare(sheet.header.text, hostile)
            compare(sheet.header.textFormat, Text.PlainText)
            const row = child(sheet.contentItem, "memberRow_" + hostile)
            compare(child(row, "memberName").text, hostile)
            mouseClick(child(sheet.contentItem, "memberCode_" + hostile))
            tryCompare(sheet.codeAlert, "opened", true)
            compare(sheet.codeAlert.header.text, hostile + "'s code")
            compare(sheet.codeAlert.header.textFormat, Text.PlainText)
            waitForRendering(sheet.contentItem)
            mouseClick(child(sheet.codeAlert.contentItem, "memberCodeDoneButton"))
            tryCompare(sheet.codeAlert, "visible", false)

            mouseClick(child(sheet.contentItem, "addPeopleButton"))
            tryVerify(() => sheet.addPeopleSheet !== null && sheet.addPeopleSheet.opened)
            compare(sheet.addPeopleSheet.header.text, "Add to " + hostile)
            tryVerify(() => findChild(sheet.addPeopleSheet.contentItem,
                                      "contactChoice_" + hostile) !== null)
            waitForRendering(sheet.addPeopleSheet.contentItem)

            createTemporaryObject(markupComponent, root,
                                  { text: hostile.replace("/x.png", "/control.png") })
            tryVerify(() => fixture.fetchedPaths().indexOf("/control.png") >= 0, 20000,
                      "the markup drawn on purpose is fetched")
            compare(fixture.fetchedPaths().filter(path => path !== "/control.png"), [])
        }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
