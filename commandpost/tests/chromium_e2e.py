#!/usr/bin/python3
"""The Remote Lite page in a real browser: headless Chromium driven over its DevTools protocol.

Run by web_page_chromium_e2e_tests inside a network namespace of its own, with a prepared work
folder: WORK/cp holds commandpost.ini and WORK/game an installed game (gamesim as zarn2.exe).
Starts the game server, commandpost and one Chromium; logs in with Basic credentials in the URL,
punts a player and sends text through the page's own form, and lets a page of another origin post
the form. Screenshots go to --shots.
"""
import argparse
import base64
import http.server
import json
import os
import subprocess
import sys
import threading
import time

import websocket

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("cp1252")
    except OSError:
        return ""


def wait_for(path, needle, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        if needle in read(path):
            return True
        time.sleep(0.05)
    return False


class Browser:
    """One page of a headless Chromium, spoken to over the DevTools WebSocket."""

    def __init__(self, profile):
        self.proc = subprocess.Popen(
            ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-extensions", "--disable-background-networking", "--disable-sync", "--hide-scrollbars",
             "--remote-debugging-port=0", "--user-data-dir=" + profile, "about:blank"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(profile, "..", "chromium.err"), "wb"))
        port_file = os.path.join(profile, "DevToolsActivePort")
        end = time.time() + 60
        while not (os.path.exists(port_file) and len(read(port_file).splitlines()) >= 2):
            if time.time() > end or self.proc.poll() is not None:
                raise RuntimeError("Chromium did not start")
            time.sleep(0.1)
        port = read(port_file).splitlines()[0]
        import urllib.request
        targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json"))
        page = next(t for t in targets if t["type"] == "page")
        self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=60, suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.call("Page.enable")
        self.call("Runtime.enable")
        self.call("Emulation.setDeviceMetricsOverride", width=1000, height=820, deviceScaleFactor=1, mobile=False)

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def wait_load(self, seconds=30):
        end = time.time() + seconds
        while time.time() < end:
            for e in self.events:
                if e.get("method") == "Page.loadEventFired":
                    self.events.clear()
                    return True
            self.ws.settimeout(max(0.1, end - time.time()))
            try:
                self.events.append(json.loads(self.ws.recv()))
            except websocket.WebSocketTimeoutException:
                break
        return False

    def navigate(self, url):
        self.events.clear()
        self.call("Page.navigate", url=url)
        return self.wait_load()

    def eval(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return r.get("result", {}).get("value")

    # Runs a script that submits a form and waits for the next page.
    def submit(self, expression):
        self.events.clear()
        self.eval(expression)
        return self.wait_load()

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def status_text(browser):
    return browser.eval("document.querySelector('table tr td:nth-child(2)').textContent")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--shots", required=True)
    a = ap.parse_args()
    os.makedirs(a.shots, exist_ok=True)
    cp, game = os.path.join(a.work, "cp"), os.path.join(a.work, "game")
    game_log, cp_log = os.path.join(game, "gamesim.log"), os.path.join(cp, "commandpost.log")
    env = dict(os.environ, COMMANDPOST_WAIT_PERCENT="50")
    children, browser, foreign = [], None, None
    try:
        children.append(subprocess.Popen([os.path.join(game, "zarn2.exe"), "/S", "--query-port", "0", "--net-port", "0"],
                                         cwd=game, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, env=env))
        check(wait_for(game_log, "HOSTING"), "the game server hosts")
        port_file = os.path.join(a.work, "web.port")
        children.append(subprocess.Popen(
            [os.path.join(a.bin, "commandpost"), "--headless", "--data", cp, "--listen", "127.0.0.1", "--port", "0",
             "--web-listen", "127.0.0.1", "--web-port", "0", "--web-port-file", port_file],
            stdout=open(os.path.join(a.work, "commandpost.out"), "wb"), stderr=subprocess.STDOUT, env=env))
        end = time.time() + 15
        while not read(port_file).endswith("\n") and time.time() < end:
            time.sleep(0.05)
        port = int(read(port_file))
        profile = os.path.join(a.work, "profile")
        os.makedirs(profile, exist_ok=True)
        browser = Browser(profile)

        # The built-in page with the running server's players; the markup name is text.
        check(browser.navigate(f"http://admin:pw@127.0.0.1:{port}/"), "the page loads with Basic credentials in the URL")
        options = browser.eval("[...document.querySelectorAll('select[name=_player] option')].map(o => o.textContent)")
        check(options == ["(None)", "Hawk (00)", "<i>Fox&\"'</i> (01)", "Viper (02)", "Crow (03)"],
              f"the page lists the players ({options})")
        check(browser.eval("document.querySelectorAll('select i, option i').length") == 0, "the markup name is text")
        check(browser.eval("document.title") == "Rallypoint CommandPost::Home", "the page's title")
        browser.screenshot(os.path.join(a.shots, "web_page_home.png"))
        browser.eval("document.querySelector('select[name=_player]').value = '1'")
        browser.screenshot(os.path.join(a.shots, "web_page_markup_name.png"))

        # Punt through the real form.
        check(browser.submit("document.querySelector('select[name=_player]').value = '2';"
                             "document.querySelector('input[name=puntban_reason]').value = 'camping';"
                             "document.querySelector('input[value=\"Punt/Ban\"]').click();"), "the form posts")
        check(status_text(browser) == "Punted player Viper for camping", f"the status text ({status_text(browser)})")
        check(wait_for(game_log, "PUNTED 2 Viper"), "the punt reaches the game")
        check("]: WC: Punted player Viper for camping" in read(cp_log), "the action is logged")
        browser.screenshot(os.path.join(a.shots, "web_page_punted.png"))

        # A page template with the text edit: Send Text through its form.
        with open(os.path.join(cp, "commandposthome.htm"), "w") as f:
            f.write("<html><head><title>Custom</title></head><body style=\"font-family: sans-serif\">"
                    "<h3>Server: <#target_select></h3><#form_start><p>Status: <span id=\"status\"><#errors></span></p>"
                    "<p><#textmessage_edit> <#textmessage_action></p><p><#player_select> <#puntban_select> "
                    "<#puntban_reason> <#puntban_action></p><p><#netdelay_action> <#cyclemap_action> "
                    "<#stopserver_action> <#refresh_action></p><#form_end><p><#playerstxt_action> "
                    "commandpost <#commandpost_version></p></body></html>")
        check(browser.navigate(f"http://127.0.0.1:{port}/"), "the custom page loads (credentials kept)")
        check(browser.submit("document.querySelector('input[name=textmessage]').value = 'hello <b>all</b>';"
                             "document.querySelector('input[value=\"Send Text\"]').click();"), "Send Text posts")
        check(browser.eval("document.getElementById('status').textContent") == "Text was sent to game.",
              "Send Text's status")
        check(wait_for(game_log, "CHAT all: hello <b>all</b>"), "the text reaches the game")
        check("]: WC: Text was sent to game." in read(cp_log), "Send Text is logged")
        browser.screenshot(os.path.join(a.shots, "web_page_template.png"))

        # Another site's page posts the form after the browser logged in: refused, nothing runs.
        cycles = read(game_log).count("COMMAND resetgames")
        evil = os.path.join(a.work, "evil")
        os.makedirs(evil, exist_ok=True)
        with open(os.path.join(evil, "index.html"), "w") as f:
            f.write(f"<html><body onload=\"document.forms[0].submit()\"><form method=\"post\" "
                    f"action=\"http://127.0.0.1:{port}/\"><input name=\"__act\" value=\"Cycle Map\">"
                    f"<input name=\"_pid\" value=\"0\"></form></body></html>")
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args):
                super().__init__(*args, directory=evil)

            def log_message(self, *args):
                pass

        class QuietServer(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # the browser drops its favicon request

        foreign = QuietServer(("127.0.0.1", 0), Quiet)
        threading.Thread(target=foreign.serve_forever, daemon=True).start()
        browser.navigate(f"http://127.0.0.1:{foreign.server_address[1]}/index.html")
        browser.wait_load(10)
        body = browser.eval("document.body ? document.body.innerText : ''")
        check(body.strip() == "Cross-site request refused.", f"the foreign post is refused ({body!r})")
        browser.screenshot(os.path.join(a.shots, "web_page_foreign_post.png"))
        time.sleep(1)
        check(read(game_log).count("COMMAND resetgames") == cycles, "the foreign post changes nothing in the game")
        check("Cycled to the next map" not in read(cp_log), "... nor in the log")
    finally:
        if browser:
            browser.close()
        if foreign:
            foreign.shutdown()
        for child in children:
            child.terminate()
        for child in children:
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
    if failures:
        print(f"{len(failures)} failure(s)")
        print(read(cp_log))
        return 1
    print("all browser checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
