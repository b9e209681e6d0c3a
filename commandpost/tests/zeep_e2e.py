#!/usr/bin/python3
"""The web service ICommandPost through zeep, an independent SOAP client.

Run by web_service_e2e_tests inside a network namespace of its own, with a prepared work folder:
WORK/cp holds commandpost.ini (users admin, op, viewer) and Rules.txt, WORK/game an installed game
(gamesim as zarn2.exe, registered in App Paths by the caller). Starts the game server and
commandpost, loads /wsdl with Basic credentials and calls every operation.
"""
import argparse
import os
import re
import subprocess
import sys
import time

import requests
import zeep
from zeep.transports import Transport

ENCODING_NS = "http://schemas.xmlsoap.org/soap/encoding/"


class LocalSchemas(Transport):
    """Serves the SOAP encoding schema from a local file instead of its namespace address."""

    def __init__(self, xsd, **kwargs):
        super().__init__(**kwargs)
        self.xsd = xsd

    def load(self, url):
        if url.rstrip("/") == ENCODING_NS.rstrip("/"):
            with open(self.xsd, "rb") as f:
                return f.read()
        return super().load(url)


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


failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def fault_of(call, *args):
    try:
        call(*args)
    except zeep.exceptions.Fault as f:
        return f.message
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--xsd", required=True)
    a = ap.parse_args()
    cp, game = os.path.join(a.work, "cp"), os.path.join(a.work, "game")
    game_log, cp_log, ini = os.path.join(game, "gamesim.log"), os.path.join(cp, "commandpost.log"), os.path.join(cp, "commandpost.ini")
    children = []
    env = dict(os.environ, COMMANDPOST_WAIT_PERCENT="50")
    try:
        server = subprocess.Popen([os.path.join(game, "zarn2.exe"), "/S", "--query-port", "0", "--net-port", "0"],
                                  cwd=game, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, env=env)
        children.append(server)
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
        base = f"http://127.0.0.1:{port}"

        def client(user, password):
            session = requests.Session()
            session.auth = (user, password)
            return zeep.Client(base + "/wsdl", transport=LocalSchemas(a.xsd, session=session, timeout=60,
                                                                      operation_timeout=120))

        admin = client("admin", "pw")
        s = admin.service
        ops = [op for op in admin.wsdl.services["ICommandPostservice"].ports["ICommandPostPort"].binding._operations]
        check(len(ops) == 27, f"the WSDL has the 27 operations ({len(ops)})")
        check(admin.wsdl.services["ICommandPostservice"].ports["ICommandPostPort"].binding_options["address"]
              == base + "/soap", "soap:address comes from the Host header")

        check(s.GetVersion() == 0x20000, "GetVersion")
        check(fault_of(s.Authenticate, "nobody", "x") == "Unable to identify user.", "Authenticate: unknown user")
        check(fault_of(s.Authenticate, "admin", "PW") == "Unable to login as user.", "Authenticate: password case")
        r = s.Authenticate("admin", "pw")
        sid = r["return"]
        check(r["ALevel"] == 21 and sid > 0, "Authenticate")
        check("Login: (nobody): Unable to identify user." in read(cp_log), "a failed login is logged")
        check(fault_of(s.CycleMap, sid + 1) == "Session is invalid.", "an unknown session")
        check("CycleMap: session is invalid." in read(cp_log), "... is logged")
        # Another Basic user cannot use the session.
        check(fault_of(client("op", "op").service.CycleMap, sid) == "Session is invalid.", "another Basic user")

        games = s.GetGameInstances(sid, 0)
        check(len(games) == 1 and games[0]["Name"] == "Zeep Base", "GetGameInstances")
        window = games[0]["Tag"]
        check(s.GetGameInstances(sid, 9) == [] or s.GetGameInstances(sid, 9) is None, "GetGameInstances: other mode")
        s.GetGameInstances(sid, 0)
        s.SetGameInstance(sid, window)
        s.SetGameInstance(sid, 12345)  # no game window: nothing changes
        players = s.GetPlayerList(sid, 0, 0)
        check([(p["Name"], p["Tag"]) for p in players] == [("Hawk", 0), ("<i>Fox&\"'</i>", 1), ("Viper", 2), ("Crow", 3)],
              "GetPlayerList")
        check(fault_of(s.GetPlayerList, sid, 0, 777) == "Unable to locate a running game server.",
              "GetPlayerList: no game window")

        s.SendMessage(sid, 0, "hello from zeep")
        s.SendMessage(sid, 1, "blue team")
        check(wait_for(game_log, "CHAT blue: blue team"), "SendMessage reaches the game (all and blue)")
        check("CHAT all: hello from zeep" in read(game_log) and "SendText: hello from zeep" in read(cp_log),
              "... and is logged")
        check(s.GetStandardMessages(sid) == ["Rules"], "GetStandardMessages")
        s.InvokeStandardMessage(sid, "Rules")
        check(wait_for(game_log, "CHAT all: No camping."), "InvokeStandardMessage")
        missing = fault_of(s.InvokeStandardMessage, sid, "Nothing")
        check(missing == 'Unable to locate message file: "' + os.path.join(cp, "Nothing.txt") + '"',
              f"InvokeStandardMessage: missing file ({missing})")
        s.PuntPlayer(sid, 3, "camping")
        s.BanPlayer(sid, 2, "aim bot")
        check(wait_for(game_log, "BANNED 2 Viper") and "PUNTED 3 Crow" in read(game_log), "PuntPlayer, BanPlayer")
        check("Punt 03: camping" in read(cp_log) and "Ban 02: aim bot" in read(cp_log), "... logged")
        s.CycleMap(sid)
        check(wait_for(game_log, "COMMAND resetgames"), "CycleMap")
        for op, command in (("NetDelayZero", "netdelay 0"), ("PuntCRC", "puntcrc"), ("PuntLog", "puntlog"),
                            ("SaveScores", "savescores")):
            getattr(s, op)(sid)
            check(wait_for(game_log, "COMMAND " + command), op)
        s.SendKeystrokes(sid, "z")
        check(wait_for(game_log, "KEY z") and "Keystrokes: [z]" in read(cp_log), "SendKeystrokes")
        check(fault_of(s.SendMessage, sid, 0, "x" * 244) == "Message is longer than 243 characters.",
              "texts longer than the protocol's fields")

        users = s.GetUserList(sid)
        check([(u["Name"], u["Tag"], u["Value"]) for u in users] == [("admin", 21, None), ("op", 15, None), ("viewer", 0, None)],
              "GetUserList")
        s.AddUser(sid, {"Name": "newbie", "Value": "npw", "Tag": 5, "Tag2": 0})
        check(re.search(r"\r\nnewbie=\$pbkdf2-sha256\$[^,]+,5\r\n", read(ini)) is not None, "AddUser writes a hash")
        s.ChangeUserLevel(sid, {"Name": "newbie", "Value": "", "Tag": 7, "Tag2": 0})
        check(re.search(r"\r\nnewbie=\$pbkdf2[^,]+,7\r\n", read(ini)) is not None, "ChangeUserLevel")
        check(fault_of(s.ChangeUserLevel, sid, {"Name": "ghost", "Value": "", "Tag": 7, "Tag2": 0}) == "User does not exist",
              "ChangeUserLevel: unknown user")
        check("ghost" not in read(ini), "... writes nothing")
        s.ChangeUserPassword(sid, {"Name": "newbie", "Value": "second", "Tag": 0, "Tag2": 0})
        check(s.Authenticate("newbie", "second")["ALevel"] == 7, "ChangeUserPassword")
        s.DeleteUser(sid, "newbie")
        check("newbie" not in read(ini), "DeleteUser")
        for line in ("Add User: newbie - 5", "ChangeUserLevel: newbie - 7", "ChangeUserPassword: newbie",
                     "Delete User: newbie"):
            check(line in read(cp_log), "logged: " + line)

        viewer = s.Authenticate("viewer", "vw")["return"]
        check(fault_of(s.CycleMap, viewer) == "Insufficient user level.", "a level below the operation's")
        check("Denied due to required level: 10" in read(cp_log), "... is logged")
        s.ChangeUserPassword(viewer, {"Name": "viewer", "Value": "vw2", "Tag": 0, "Tag2": 0})
        check(fault_of(s.ChangeUserPassword, viewer, {"Name": "op", "Value": "x", "Tag": 0, "Tag2": 0})
              == "Insufficient user level.", "ChangeUserPassword: others need level 20")

        options = {o["Name"]: o["Value"] for o in s.GetGameOptions(sid, 0)}
        check(options.get("server_name") == "Zeep Base" and not any(n.startswith("xdb") for n in options),
              "GetGameOptions")
        maps = s.GetMapList(sid, 0, 1)
        check([(m["Filename"], m["Mission"]) for m in maps] == [("dm_one.bms", "One"), ("dm_two.bms", "Two")],
              f"GetMapList ({[(m['Filename'], m['Mission']) for m in maps]})")
        s.UpdateMaps(sid, 0, maps)
        check("UpdateMaps: 0" in read(cp_log), "UpdateMaps")
        check(s.GetMapList(sid, 0, 1)[0]["Attributes"] == maps[0]["Attributes"], "... leaves the words as they were")

        s.StopServing(sid)
        server.wait(timeout=20)
        check(server.returncode == 0, "StopServing quits the game")
        check(fault_of(s.CycleMap, sid) == "Unable to locate a running game server.", "no game server left")

        # The web start: the options reach the configuration, the menu keys start hosting.
        os.rename(game_log, game_log + ".first")
        # zeep writes the items untyped, without arrayType, named after their type.
        options = admin.get_type("{urn:rallypoint-ICommandPost}TOPXNamedValueList")
        s.StartServing(sid, 0, 0, options([{"Name": "server_name", "Value": "Zeep Again"},
                                           {"Name": "gamesim_start_keys", "Value": "MH"}]))
        check(wait_for(game_log, "MENU waiting for MH"), "the started game waits in its menu")
        check(wait_for(game_log, "HOSTING"), "StartServing starts the game server")
        check("Start Serving: 0" in read(cp_log), "... logged")
        check(s.GetGameInstances(sid, 0)[0]["Name"] == "Zeep Again", "... with the options")

        s.LogOff(sid)
        check(fault_of(s.GetVersion) is None and fault_of(s.GetUserList, sid) == "Session is invalid.", "LogOff")
        check("Logoff: admin" in read(cp_log), "... logged")
        s2 = s.Authenticate("admin", "pw")["return"]
        s.StopServing(s2)
    finally:
        for child in children:
            if child.poll() is None:
                child.terminate()
        for child in children:
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
        # A game server that commandpost started and that is still running.
        for pid in re.findall(r"START .* pid (\d+)", read(game_log)):
            try:
                os.kill(int(pid), 15)
            except OSError:
                pass
        for line in read(os.path.join(game, "gamesim.log")).splitlines():
            print("game: " + line)
    if failures:
        print(f"{len(failures)} failure(s)")
        print(read(cp_log))
        return 1
    print("all zeep checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
