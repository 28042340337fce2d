import QtQuick
import QtTest
import Ruvo.Common
import Ruvo.Settings

// The network and privacy tabs as a user meets them: the route's radio buttons and the rows
// they bring, the proxy's host stored only once committed with Return, the bridge editor's
// problem line and button, and the privacy tab following the route.
Item {
    id: stage
    width: 640
    height: 1400

    SettingsFace {
        id: face
    }

    TestCase {
        id: test
        name: "NetworkTab"
        when: windowShown
        width: 640
        height: 1400

        Component {
            id: networkComponent
            NetworkTab {
                width: 640
                height: 1400
            }
        }
        // Shorter than its rows, as in the fixed-size settings window.
        Component {
            id: shortNetworkComponent
            NetworkTab {
                width: 560
                height: 300
            }
        }
        Component {
            id: privacyComponent
            PrivacyTab {
                width: 640
                height: 800
            }
        }

        // Searches items and their parts by objectName.
        function named(root, name) {
            if (!root)
                return null
            if (root.objectName === name)
                return root
            const parts = []
            if (root.data)
                for (let i = 0; i < root.data.length; ++i) parts.push(root.data[i])
            else if (root.children)
                for (let i = 0; i < root.children.length; ++i) parts.push(root.children[i])
            for (const part of ["contentItem", "item"])
                if (root[part])
                    parts.push(root[part])
            for (const part of parts) {
                const found = named(part, name)
                if (found)
                    return found
            }
            return null
        }
        function shown(root, name) {
            const item = named(root, name)
            return item !== null && item.visible
        }
        function type(text) {
            for (const character of text)
                keyClick(character)
        }

        function cleanup() {
            face.proxyMode = SettingsFace.Direct
            face.torBridges = SettingsFace.Automatic
        }

        function test_routeChoicesBringTheirRows() {
            const tab = createTemporaryObject(networkComponent, stage)
            compare(named(tab, "routeChoice0").text, "Directly")
            compare(named(tab, "routeChoice1").text, "Through a SOCKS proxy")
            compare(named(tab, "routeChoice2").text, "Through built-in Tor")
            verify(named(tab, "routeChoice0").checked)
            verify(shown(tab, "dnsPicker"))
            verify(!shown(tab, "torBridgeSettings"))

            mouseClick(named(tab, "routeChoice2"))
            compare(fixture.storedText("proxyMode"), "builtInTor")
            tryVerify(() => shown(tab, "torBridgeSettings"))
            verify(shown(tab, "torStatus"))
            verify(!shown(tab, "dnsPicker"))
            verify(!shown(tab, "socksHostField"))
            compare(named(tab, "comparisonRow2").selected, true)
            compare(named(tab, "comparisonRow0").selected, false)

            mouseClick(named(tab, "routeChoice0"))
            compare(fixture.storedText("proxyMode"), "direct")
            tryVerify(() => !shown(tab, "torBridgeSettings"))
        }

        function test_theProxyHostIsStoredOnlyOnReturn() {
            const tab = createTemporaryObject(networkComponent, stage)
            mouseClick(named(tab, "routeChoice1"))
            const host = named(tab, "socksHostField")
            tryVerify(() => host.visible)
            const before = fixture.storedText("socksHost")
            host.forceActiveFocus()
            host.selectAll()
            type("192.168.1.10")
            compare(host.text, "192.168.1.10")
            compare(fixture.storedText("socksHost"), before)
            keyClick(Qt.Key_Return)
            compare(fixture.storedText("socksHost"), "192.168.1.10")
        }

        function test_aChosenRowScrollsIntoView_data() {
            return [
                { tag: "SOCKS proxy", choose: tab => mouseClick(named(tab, "routeChoice1")),
                  field: "socksHostField" },
                { tag: "custom DNS", choose: tab => {
                    const picker = named(tab, "dnsPicker")
                    picker.currentIndex = 3
                    picker.activated(3)
                }, field: "dnsURLField" },
            ]
        }
        function test_aChosenRowScrollsIntoView(data) {
            const tab = createTemporaryObject(shortNetworkComponent, stage)
            const flick = named(tab, "networkScroller").contentItem
            const field = named(tab, data.field)
            data.choose(tab)
            const lastChoice = named(tab, "routeChoice2")
            // Placed below the route's choices (so laid out) and within the page.
            tryVerify(() => {
                const content = flick.contentItem
                const placed = field.mapToItem(content, 0, 0).y
                               > lastChoice.mapToItem(content, 0, lastChoice.height).y
                const top = field.mapToItem(flick, 0, 0).y
                return field.visible && placed && top >= 0 && top + field.height <= flick.height
            }, 5000, "the new field is within the page")
            verify(flick.contentY > 0)
        }

        function test_ownBridgesSayWhyTheyCannotBeUsed() {
            const tab = createTemporaryObject(networkComponent, stage)
            mouseClick(named(tab, "routeChoice2"))
            tryVerify(() => shown(tab, "torBridgeSettings"))
            const picker = named(tab, "bridgeModePicker")
            compare(picker.currentText, "Automatically, if this network blocks Tor")
            verify(!shown(tab, "bridgeLinesEditor"))

            picker.currentIndex = 3
            picker.activated(3)
            compare(fixture.storedText("torBridges"), "custom")
            tryVerify(() => shown(tab, "bridgeLinesEditor"))
            verify(named(tab, "bridgeProblem").text.startsWith("Paste at least one bridge line."))
            verify(named(tab, "useBridgesButton").enabled)

            const editor = named(tab, "bridgeLinesEditor")
            editor.forceActiveFocus()
            type("obfs4 nonsense")
            mouseClick(named(tab, "useBridgesButton"))
            verify(named(tab, "bridgeProblem").text.startsWith("Line 1: "))
            compare(fixture.storedText("customBridges"), "")
        }

        function test_thePrivacyTabFollowsTheRoute() {
            const tab = createTemporaryObject(privacyComponent, stage)
            verify(named(tab, "privacyNetworkLine0").text.startsWith("That you use Ruvo's relays"))
            verify(named(tab, "privacyNetworkLine1").text.startsWith("Other apps on your computer"))
            face.proxyMode = SettingsFace.CustomSOCKS
            tryVerify(() => named(tab, "privacyNetworkLine0").text.startsWith(
                          "Your connection to your SOCKS proxy"))
            verify(named(tab, "privacyComputerLine0").text.indexOf("keyring") >= 0)
        }
    }
}
