import QtQuick
import QtQuick.Controls
import QtTest
import Ruvo.Common
import Ruvo.Settings

// The relay tab: the last relay or file server cannot be removed, "Add" only takes a valid new
// address (Return in the field adds nothing), the picker stores its size, and an info button
// opens the server sheet over the tab, which Return closes (a file server's: a relay's would
// fetch its document).
TestCase {
    id: testCase
    name: "RelaysTab"
    when: windowShown
    visible: true
    width: 640
    height: 900

    // What the tab must never do with a server's error text.
    Component {
        id: markupComponent
        Text {
            textFormat: Text.RichText
        }
    }
    Component {
        id: tabComponent
        RelaysTab {
            anchors.fill: parent
        }
    }

    function init() {
        fixture.setServerLists(["wss://one.example"], ["https://files-one.example"])
    }

    function makeTab() {
        const tab = createTemporaryObject(tabComponent, testCase)
        waitForRendering(tab)
        return tab
    }

    function typeInto(field, text) {
        mouseClick(field)
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (const c of text)
            keyClick(c)
    }

    function test_theLastServerCannotBeRemoved() {
        const tab = makeTab()
        verify(!findChild(tab, "relayRemove0").enabled)
        verify(!findChild(tab, "fileServerRemove0").enabled)
        fixture.setServerLists(["wss://one.example", "wss://two.example"],
                               ["https://files-one.example", "https://files-two.example"])
        tryVerify(() => findChild(tab, "relayRemove1") !== null)
        verify(findChild(tab, "relayRemove0").enabled)
        verify(findChild(tab, "fileServerRemove1").enabled)
        compare(findChild(tab, "relayUrl1").text, "wss://two.example")
        compare(findChild(tab, "relayStatus1").text, "Not checked yet")

        waitForRendering(tab)  // the rows are laid out anew
        mouseClick(findChild(tab, "relayRemove0"))
        compare(fixture.relays(), ["wss://two.example"])
        mouseClick(findChild(tab, "fileServerRemove1"))
        compare(fixture.fileServers(), ["https://files-one.example"])
        tryVerify(() => !findChild(tab, "relayRemove0").enabled)
    }

    function test_addTakesOnlyAValidNewAddress() {
        const tab = makeTab()
        const field = findChild(tab, "newRelayField")
        const add = findChild(tab, "addRelayButton")
        typeInto(field, "https://two.example")
        verify(!add.enabled)
        typeInto(field, "wss://two.example")
        verify(add.enabled)
        keyClick(Qt.Key_Return)
        compare(fixture.relays(), ["wss://one.example"], "Return adds nothing")
        mouseClick(add)
        compare(fixture.relays(), ["wss://one.example", "wss://two.example"])
        compare(field.text, "")

        const fileField = findChild(tab, "newFileServerField")
        const addFile = findChild(tab, "addFileServerButton")
        typeInto(fileField, "wss://files-two.example")
        verify(!addFile.enabled)
        typeInto(fileField, "https://files-one.example")
        mouseClick(addFile)
        compare(fixture.fileServers(), ["https://files-one.example"], "a duplicate changes nothing")
        compare(fileField.text, "https://files-one.example")
    }

    function test_thePickerStoresItsSize() {
        const tab = makeTab()
        const picker = findChild(tab, "downloadPicker")
        compare(picker.count, 4)
        picker.activated(0)
        compare(fixture.autoDownloadMB(), 0)
        picker.activated(3)
        compare(fixture.autoDownloadMB(), 25)
        compare(picker.currentIndex, 3)
        verify(findChild(tab, "fileServersFooter").text.indexOf("uploaded to 2 of these") > 0)
    }

    function test_infoOpensTheServerSheetOverTheTab() {
        const tab = makeTab()
        const slot = findChild(tab, "relaysServerInfoSlot")
        verify(slot.item === null)
        mouseClick(findChild(tab, "fileServerInfo0"))
        tryVerify(() => slot.item !== null)
        tryCompare(slot.item, "opened", true)
        compare(slot.item.url, "https://files-one.example")
        compare(slot.item.model.kindText, "File server")
        keyClick(Qt.Key_Return)
        tryVerify(() => slot.item === null)
    }

    function test_anErrorTextOfMarkupIsShownAsWrittenAndFetchesNothing() {
        const port = fixture.listenForFetches()
        const hostile = "<b>Eve</b><img src=\"http://127.0.0.1:" + port + "/relay-error.png\">"
        fixture.setRelayFailure("wss://one.example", hostile)
        const tab = makeTab()
        const status = findChild(tab, "relayStatus0")
        verify(status.text.endsWith(": " + hostile + " (added by you; not removed automatically)"),
               status.text)
        compare(status.textFormat, Text.PlainText)
        // The same text drawn as markup on purpose is fetched: the tab's fetch would have come.
        const markup = createTemporaryObject(markupComponent, testCase, {
            text: "<img src=\"http://127.0.0.1:" + port + "/markup.png\">"
        })
        tryVerify(() => fixture.fetchedPaths().indexOf("/markup.png") >= 0)
        compare(fixture.fetchedPaths().indexOf("/relay-error.png"), -1)
    }
}
