#!/usr/bin/python3
# The shipped `ruvo` binary, unmodified, driven from outside as a user drives it: through the
# accessibility bus (AT-SPI, what a screen reader sees), the keyboard (xdotool), the clipboard
# (xclip) and screenshots of the X screen (ImageMagick's import). It starts on a fresh data folder,
# makes the first-run choice, invites a ruvo-headless peer through "New Chat" and the copied link,
# then takes another peer's link the way the desktop hands one over (a second `ruvo LINK`) and
# connects it from the accept sheet.
#
# Runs inside the test world (relays on loopback) and a desktop session of its own
# (run-window-test.sh: Xvfb, openbox, a private session bus and keyring). The interpreter is the
# system's, where python3-pyatspi lives. Exit code 0: passed; 77: skipped outside the world.
import argparse
import json
import os
import select
import subprocess
import sys
import tempfile
import time

import pyatspi

# Every step is a condition; these only end one that never comes (CI runs on a busy machine).
PATIENCE = 60
CONNECT_PATIENCE = 120


class Failure(Exception):
    pass


def wait_until(condition, what, patience=PATIENCE):
    """Polls `condition` until it returns something true, which it returns; fails after
    `patience` seconds."""
    deadline = time.monotonic() + patience
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure("timed out: " + what)
        time.sleep(0.1)


def run(command, patience=PATIENCE):
    """Runs a desktop tool to its end; returns its standard output."""
    done = subprocess.run(command, stdout=subprocess.PIPE, timeout=patience, check=True)
    return done.stdout.decode()


class Peer:
    """A ruvo-headless process on a bus, keyring and data folder of its own, spoken to in JSON
    lines (tools/README.md)."""

    def __init__(self, name, folder, options):
        self.name = name
        self.process = subprocess.Popen(
            [options.keyring_wrapper, folder + "/home", options.headless, "--data",
             folder + "/data"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.pending = b""

    def command(self, request, patience=PATIENCE):
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()
        deadline = time.monotonic() + patience
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                raise Failure(f"{self.name} did not answer {request}")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                self.pending += os.read(self.process.stdout.fileno(), 65536)
        line, self.pending = self.pending.split(b"\n", 1)
        answer = json.loads(line)
        if "error" in answer:
            raise Failure(f"{self.name} answered {answer} to {request}")
        return answer

    def begin(self, settings):
        self.command({"cmd": "set", "key": "displayName", "value": self.name})
        for key, value in settings.items():
            self.command({"cmd": "set", "key": key, "value": value})
        self.command({"cmd": "set", "key": "hasChosenPrivacy", "value": True})
        self.command({"cmd": "start"})

    def wait_for_contact(self, contact, state):
        self.command({"cmd": "wait", "for": {"contacts": {"id": contact, "state": state}},
                      "timeout": CONNECT_PATIENCE}, CONNECT_PATIENCE + 30)

    def end(self):
        if self.process.poll() is None:
            try:
                self.command({"cmd": "quit"})
                self.process.wait(timeout=PATIENCE)
            except (Failure, subprocess.TimeoutExpired, BrokenPipeError):
                self.process.kill()
                self.process.wait()


class App:
    """The `ruvo` process and its accessible tree."""

    def __init__(self, options):
        self.options = options
        self.shots = 0
        environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.environment = environment
        # The accessibility bus and its registry run before the app starts, so that the app finds
        # them when it registers.
        pyatspi.Registry.getDesktop(0).childCount
        self.process = subprocess.Popen([options.ruvo], env=environment)
        self.root = wait_until(self._find_application, "ruvo appears on the accessibility bus")
        # Asked afresh every time: a cached name or child list could be older than the screen.
        self.root.set_cache_mask(pyatspi.Atspi.Cache.NONE)
        self.window_id = wait_until(self._find_window, "ruvo shows a window")

    def _find_application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is not None and application.get_process_id() == self.process.pid:
                return application
        if self.process.poll() is not None:
            raise Failure(f"ruvo ended with {self.process.returncode}")
        return None

    def _find_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                str(self.process.pid)], stdout=subprocess.PIPE, timeout=PATIENCE)
        windows = found.stdout.decode().split()
        return windows[0] if windows else None

    def nodes(self, within=None):
        """Every node that shows, depth first, of the app or of the subtree `within`."""
        stack = [within or self.root]
        while stack:
            node = stack.pop()
            try:
                if node is not self.root and not node.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                yield node
                stack.extend(reversed([node.getChildAtIndex(i) for i in range(node.childCount)]))
            except Exception:  # a node that went away while we looked: the next look sees why
                continue

    def find(self, name, role=None, within=None):
        for node in self.nodes(within):
            try:
                if node.name == name and (role is None or node.getRole() == role):
                    return node
            except Exception:
                continue
        return None

    def wait_for(self, name, role=None, within=None, patience=PATIENCE):
        return wait_until(lambda: self.find(name, role, within), f"{name!r} shows", patience)

    def sheet(self, title):
        """The modal sheet that shows this title (the window behind may show the same controls)."""
        def showing():
            for node in self.nodes():
                if node.getRole() == pyatspi.ROLE_DIALOG and self.find(title, within=node):
                    return node
            return None
        return wait_until(showing, f"the sheet {title!r} shows")

    def click(self, name, role=pyatspi.ROLE_PUSH_BUTTON, within=None):
        """Clicks the middle of the control with the mouse, once it is enabled and in place."""
        node = self.wait_for(name, role, within)
        wait_until(lambda: node.getState().contains(pyatspi.STATE_ENABLED), f"{name!r} is enabled")

        def settled_middle():
            # In place: the same extents twice in a row (a sheet may still be moving in).
            first = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            second = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            same = (first.x, first.y, first.width, first.height) == \
                (second.x, second.y, second.width, second.height)
            if not same or first.width <= 0 or first.height <= 0:
                return None
            return (first.x + first.width // 2, first.y + first.height // 2)

        x, y = wait_until(settled_middle, f"{name!r} stays in place")
        run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])

    def text_fields(self, within=None):
        return [node for node in self.nodes(within) if node.getRole() == pyatspi.ROLE_TEXT]

    @staticmethod
    def text_of(node):
        text = node.queryText()
        return text.getText(0, text.characterCount)

    def type_into(self, field, text):
        """Focuses the field and types the text with the keyboard."""
        field.queryComponent().grabFocus()
        wait_until(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), "the field has focus")
        run(["xdotool", "windowactivate", "--sync", self.window_id])
        run(["xdotool", "type", "--delay", "30", text])
        wait_until(lambda: self.text_of(field) == text, f"{text!r} was typed")

    def chat_row(self, name, status):
        """The chat list's row that shows this name over this status line."""
        for node in self.nodes():
            try:
                if node.getRole() != pyatspi.ROLE_LIST_ITEM:
                    continue
                names = [node.getChildAtIndex(i).name for i in range(node.childCount)]
                if name in names and status in names:
                    return node
            except Exception:
                continue
        return None

    def shot(self, step):
        self.shots += 1
        os.makedirs(self.options.shots, exist_ok=True)
        path = os.path.join(self.options.shots, f"{self.shots:02d}-{step}.png")
        run(["import", "-window", "root", path])
        print("screenshot:", path, flush=True)

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def world_settings():
    """The world's relays and file servers, or None outside the world."""
    folder = os.environ.get("RUVO_WORLD_DIR")
    if not folder or not os.path.exists(os.path.join(folder, "world.json")):
        return None
    with open(os.path.join(folder, "world.json")) as file:
        world = json.load(file)
    # No encrypted DNS (the world has no public resolver), no relay replacement, no random wait
    # before automatic replies: what every test of the world's relays sets.
    return {
        "relays": [world["relays"]["relay1"]["url"], world["relays"]["relay2"]["url"]],
        "fileServers": [world["fileServers"]["files1"]["url"],
                        world["fileServers"]["files2"]["url"]],
        "dnsMode": "off",
        "autoReplaceRelays": False,
        "delayAutomaticReplies": False,
    }


def write_app_settings(settings):
    """Writes the settings file of a fresh install that has made no first-run choice."""
    config = os.environ.get("XDG_CONFIG_HOME", os.path.expanduser("~/.config"))
    folder = os.path.join(config, "Ruvo", "Ruvo")
    os.makedirs(folder, exist_ok=True)
    tags = {str: "string", list: "strings", bool: "boolean", int: "integer"}
    entries = {key: {tags[type(value)]: value} for key, value in settings.items()}
    with open(os.path.join(folder, "settings.json"), "w") as file:
        json.dump(entries, file)


def the_app_invites(app, bo):
    app.wait_for("Welcome to Ruvo")
    app.shot("first-run")
    app.click("Standard")
    wait_until(lambda: not app.find("Welcome to Ruvo"), "the first-run sheet closes")
    app.wait_for("No chats yet")
    app.shot("chats")

    app.click("New Chat")
    app.click("Create Invite Link", pyatspi.ROLE_MENU_ITEM)
    sheet = app.sheet("New invite")
    [label] = wait_until(lambda: app.text_fields(sheet), "the invite's name field shows")
    app.type_into(label, "Bo")
    app.shot("new-invite")
    app.click("Create Invite", within=sheet)
    app.wait_for("Share this one-time invite", within=sheet)
    # The button says "Copied" for 2 s only, too short to wait for on a busy machine; the
    # clipboard is the proof.
    app.click("Copy Link", within=sheet)

    def copied_link():
        out = subprocess.run(["xclip", "-selection", "clipboard", "-o"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=PATIENCE).stdout.decode()
        return out if out.startswith("ruvo://invite#") else None

    link = wait_until(copied_link, "the clipboard holds the invite link")
    app.shot("invite-card")

    bo_at_app = bo.command({"cmd": "accept", "link": link, "name": ""})["contact"]
    bo.wait_for_contact(bo_at_app, "connected")
    # The open sheet hides the window behind it from a screen reader: the sheet says it first.
    app.wait_for("Bo connected. You can close this and start chatting.", within=sheet,
                 patience=CONNECT_PATIENCE)
    app.shot("bo-connected")
    app.click("Done", within=sheet)
    wait_until(lambda: not app.find("Done"), "the sheet closes")
    wait_until(lambda: app.chat_row("Bo", "Connected"), "Bo's row shows connected")
    app.shot("invite-done")


def the_app_accepts_a_handed_over_link(app, cy):
    invitation = cy.command({"cmd": "invite", "name": ""})
    link = invitation["link"]
    # As the desktop opens a ruvo: link: a second launch that hands it to the running app.
    second = subprocess.run([app.options.ruvo, link], env=app.environment, timeout=PATIENCE)
    if second.returncode != 0:
        raise Failure(f"the second launch ended with {second.returncode}")

    sheet = app.sheet("Use an invite")
    fields = wait_until(lambda: app.text_fields(sheet), "the accept sheet's fields show")
    shown = [app.text_of(field) for field in fields]
    if link not in shown:
        raise Failure(f"the accept sheet shows {shown}, not the link {link!r}")
    name_field = next(field for field in fields if app.text_of(field) != link)
    app.type_into(name_field, "Cy")
    app.shot("accept-sheet")
    app.click("Connect", within=sheet)
    wait_until(lambda: not app.find("Use an invite"), "the accept sheet closes")
    app.shot("chat-made")

    cy.wait_for_contact(invitation["contact"], "connected")
    wait_until(lambda: app.chat_row("Cy", "Connected"), "Cy's row shows connected",
               CONNECT_PATIENCE)
    app.shot("cy-connected")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ruvo", required=True)
    parser.add_argument("--headless", required=True)
    parser.add_argument("--keyring-wrapper", required=True)
    parser.add_argument("--shots", required=True)
    options = parser.parse_args()

    settings = world_settings()
    if settings is None:
        print("skipped: not inside the test world (run under tests/world/enter)")
        return 77
    for old in os.listdir(options.shots) if os.path.isdir(options.shots) else []:
        os.remove(os.path.join(options.shots, old))
    write_app_settings(settings)

    with tempfile.TemporaryDirectory() as scratch:
        peers = []
        app = None
        try:
            bo = Peer("Bo", scratch + "/bo", options)
            peers.append(bo)
            cy = Peer("Cy", scratch + "/cy", options)
            peers.append(cy)
            bo.begin(settings)
            cy.begin(settings)
            app = App(options)
            the_app_invites(app, bo)
            the_app_accepts_a_handed_over_link(app, cy)
        except (Failure, subprocess.SubprocessError) as failure:
            print("FAILED:", failure, file=sys.stderr)
            if app:
                try:
                    app.shot("failed")
                except subprocess.SubprocessError:
                    pass
            return 1
        finally:
            if app:
                app.end()
            for peer in peers:
                peer.end()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
