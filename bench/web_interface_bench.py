#!/usr/bin/python3
"""Benchmark of commandpost's web interface with wrk, beside nginx as an anchor.

Starts the real commandpost (build/bin) with a gamesim game server on 127.0.0.1 (free ports, a
temporary folder, one user stored as the server's PBKDF2 hash) and nginx-light answering the
bridge's login bytes behind Basic auth (plain password file). Runs wrk --latency for each case at
1, 10 and 50 connections and prints a Markdown table: requests/s, p50, p99, errors. Also measures
the first request's cost (the password hash before the credential cache knows the user).

    bench/web_interface_bench.py [--build build] [--seconds 10] [--connections 1,10,50]

Needs wrk and nginx-light (scripts/install-bench-deps); runs without nginx and says so.
"""
import argparse
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

LOGIN = '<kmbridge method="login"/>'
LOGIN_ANSWER = ('<?xml version="1.0" encoding="windows-1252" standalone="yes"?>'
                '<kmbridge retcode="0" response="Welcome to CommandPost"/>')
NS = "urn:rallypoint-ICommandPost"


def envelope(op, params=""):
    return ('<?xml version="1.0" encoding="utf-8"?><e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/" '
            f'xmlns:n="{NS}"><e:Body><n:{op}>{params}</n:{op}></e:Body></e:Envelope>')


def wait_file(path, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path):
            text = open(path).read()
            if text.endswith("\n"):
                return text.strip()
        time.sleep(0.05)
    raise RuntimeError(f"{path} did not appear")


def post(url, body, auth, headers=None):
    request = urllib.request.Request(url, data=body.encode(), method="POST",
                                     headers={"Authorization": auth, "Content-Type": "text/xml", **(headers or {})})
    start = time.perf_counter()
    with urllib.request.urlopen(request) as r:
        data = r.read().decode("utf-8", "replace")
    return data, time.perf_counter() - start


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s)", text)
    value, unit = float(m.group(1)), m.group(2)
    return value / 1000 if unit == "us" else value * 1000 if unit == "s" else value


def wrk(url, method, body, auth, connections, seconds, work):
    script = os.path.join(work, "case.lua")
    with open(script, "w") as f:
        f.write(f'wrk.method = "{method}"\n')
        if body:
            f.write("wrk.body = [[" + body + "]]\n")
            f.write('wrk.headers["Content-Type"] = "text/xml"\n')
        f.write(f'wrk.headers["Authorization"] = "{auth}"\n')
    threads = 1 if connections == 1 else 2
    out = subprocess.run(["wrk", "--latency", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "-s", script, url],
                         capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = to_ms(re.search(r"\s50%\s+(\S+)", out).group(1))
    p99 = to_ms(re.search(r"\s99%\s+(\S+)", out).group(1))
    errors = 0
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if m:
        errors += int(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        errors += sum(int(x) for x in m.groups())
    return rps, p50, p99, errors


NGINX_CONF = """
worker_processes auto;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{port};
    location /kmbridge {{
      auth_basic "Rallypoint CommandPost";
      auth_basic_user_file {work}/htpasswd;
      default_type text/xml;
      return 200 '{answer}';
    }}
  }}
}}
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", default="1,10,50")
    a = ap.parse_args()
    if not shutil.which("wrk"):
        sys.exit("wrk is missing: run scripts/install-bench-deps")
    binary = os.path.abspath(os.path.join(a.build, "bin"))
    work = tempfile.mkdtemp(prefix="web-bench-")
    env = dict(os.environ, RALLYPOINT_HOME=os.path.join(work, "home"), RALLYPOINT_RUNTIME_DIR=os.path.join(work, "rt"),
               COMMANDPOST_WAIT_PERCENT="20")
    children = []
    try:
        game = os.path.join(work, "game")
        os.makedirs(game)
        shutil.copy(os.path.join(binary, "gamesim"), os.path.join(game, "zarn2.exe"))
        shutil.copy(os.path.join(binary, "corewire.so"), game)
        with open(os.path.join(game, "zarn2.cfg"), "w") as f:
            f.write("server_name = Bench Base\r\ngamesim_bots = Hawk,Fox,Viper,Crow,Owl,Lynx\r\n")
        children.append(subprocess.Popen([os.path.join(game, "zarn2.exe"), "/S", "--query-port", "0", "--net-port", "0"],
                                         cwd=game, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
        cp = os.path.join(work, "cp")
        os.makedirs(cp)
        with open(os.path.join(cp, "commandpost.ini"), "w", newline="") as f:
            f.write("[Config]\r\n[Users]\r\nbench=benchpass,21\r\n")  # hashed by the server at the first login
        port_file = os.path.join(work, "web.port")
        children.append(subprocess.Popen(
            [os.path.join(binary, "commandpost"), "--headless", "--data", cp, "--listen", "127.0.0.1", "--port", "0",
             "--web-listen", "127.0.0.1", "--web-port", "0", "--web-port-file", port_file],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
        port = wait_file(port_file)
        base = f"http://127.0.0.1:{port}"
        auth = "Basic " + base64.b64encode(b"bench:benchpass").decode()
        time.sleep(1)  # the game's window appears

        # The first request pays for the password check (and here for hashing the plain password);
        # the second one finds the credentials in the cache.
        _, first = post(base + "/kmbridge", LOGIN, auth)
        _, second = post(base + "/kmbridge", LOGIN, auth)
        # The server has now stored the hash: a fresh program pays the check once.
        children[-1].terminate()
        children[-1].wait()
        os.remove(port_file)
        children.append(subprocess.Popen(
            [os.path.join(binary, "commandpost"), "--headless", "--data", cp, "--listen", "127.0.0.1", "--port", "0",
             "--web-listen", "127.0.0.1", "--web-port", "0", "--web-port-file", port_file],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
        port = wait_file(port_file)
        base = f"http://127.0.0.1:{port}"
        answer, cold = post(base + "/kmbridge", LOGIN, auth)
        assert answer == LOGIN_ANSWER, answer
        _, warm = post(base + "/kmbridge", LOGIN, auth)
        players, _ = post(base + "/kmbridge", '<kmbridge method="getplayerlist"/>', auth)
        assert "Hawk (00)" in players, players
        session = re.search(r"<return[^>]*>(\d+)<", post(base + "/soap", envelope(
            "Authenticate", "<AUserID>bench</AUserID><APassCode>benchpass</APassCode>"), auth)[0]).group(1)

        cases = [
            ("bridge login", base + "/kmbridge", "POST", LOGIN),
            ("bridge getplayerlist", base + "/kmbridge", "POST", '<kmbridge method="getplayerlist"/>'),
            ("page GET /", base + "/", "GET", None),
            ("SOAP GetVersion", base + "/soap", "POST", envelope("GetVersion")),
            ("SOAP GetUserList", base + "/soap", "POST", envelope("GetUserList", f"<ASessionID>{session}</ASessionID>")),
        ]
        nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
        if nginx:
            for d in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
                os.makedirs(os.path.join(work, d), exist_ok=True)
            with open(os.path.join(work, "htpasswd"), "w") as f:
                f.write("bench:{PLAIN}benchpass\n")
            os.chmod(work, 0o755)
            import socket
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            nginx_port = s.getsockname()[1]
            s.close()
            with open(os.path.join(work, "nginx.conf"), "w") as f:
                f.write(NGINX_CONF.format(work=work, port=nginx_port, answer=LOGIN_ANSWER))
            children.append(subprocess.Popen([nginx, "-c", os.path.join(work, "nginx.conf"), "-p", work, "-g",
                                              "daemon off; user root;"], stdout=subprocess.DEVNULL,
                                             stderr=subprocess.STDOUT))
            time.sleep(1)
            check, _ = post(f"http://127.0.0.1:{nginx_port}/kmbridge", LOGIN, auth)
            assert check == LOGIN_ANSWER, check
            cases.append(("nginx anchor: login bytes", f"http://127.0.0.1:{nginx_port}/kmbridge", "POST", LOGIN))
        else:
            print("nginx is missing (scripts/install-bench-deps): no anchor")

        print(f"First request after start (PBKDF2, then cached): {cold * 1000:.1f} ms; the next: {warm * 1000:.2f} ms "
              f"(the very first, hashing a plain password: {first * 1000:.1f} ms, then {second * 1000:.2f} ms)")
        print()
        print("| case | connections | requests/s | p50 (ms) | p99 (ms) | errors |")
        print("|---|---|---|---|---|---|")
        results = {}
        for name, url, method, body in cases:
            for c in [int(x) for x in a.connections.split(",")]:
                rps, p50, p99, errors = wrk(url, method, body, auth, c, a.seconds, work)
                results[(name, c)] = rps
                print(f"| {name} | {c} | {rps:.0f} | {p50:.2f} | {p99:.2f} | {errors} |", flush=True)
        if nginx:
            for c in [int(x) for x in a.connections.split(",")]:
                ratio = results[("bridge login", c)] / results[("nginx anchor: login bytes", c)]
                print(f"bridge login / nginx at {c} connections: {ratio:.2f}")
        # Lines for the summary table of `make bench` (scripts/run-benchmarks).
        for c in [int(x) for x in a.connections.split(",")]:
            anchor = results.get(("nginx anchor: login bytes", c), -1)
            for name, _, _, _ in cases:
                if name.startswith("nginx"):
                    continue
                ours = results[(name, c)]
                print(f"@summary\tweb interface {name}, {c} conn.\trequests/s\t{ours}\t"
                      f"{anchor if name == 'bridge login' else -1}\thigher\t-", flush=True)
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
