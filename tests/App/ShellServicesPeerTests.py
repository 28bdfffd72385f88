#!/usr/bin/env python3
"""The shell's services between real processes, against loopback peers.

The child program (ShellServicesChild) plays a crashed or pack-less instance and records how it
was started again; the renderer itself shows its crash-report dialog ("/SHOWEXCEPTION") and mails
to an SMTP server of this harness (STARTTLS, a per-run CA), and sends its analytics hits to a
plain-HTTP collector of this harness. The build tree's prefix holds "DisableAnalytics": the
analytics cases take it out and put it back.
"""
import argparse
import email
import email.policy
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Diagnostics"))
import PeerTests  # noqa: E402  (its SMTP server, certificates and tool runner)
import trustme  # noqa: E402

RUN_LIMIT = 120
MAKER = r"HKLM\Software\Quorvantis"
PRODUCT = MAKER + r"\Marivelo 3D Screensaver"
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return condition


winpath = PeerTests.winpath


class Registry:
    def __init__(self, wine_run):
        self.wine_run = wine_run

    def reg(self, *args):
        return subprocess.run([self.wine_run, "reg", *args, "/reg:64"], capture_output=True, text=True,
                              errors="replace", timeout=RUN_LIMIT).stdout

    def set(self, key, name, value):
        self.reg("add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f")

    def delete(self, key, name):
        self.reg("delete", key, "/v", name, "/f")

    def get(self, key, name):
        for line in self.reg("query", key, "/v", name).splitlines():
            parts = line.split(None, 2)
            if len(parts) >= 2 and parts[0] == name and parts[1] == "REG_SZ":
                return parts[2].strip() if len(parts) == 3 else ""
        return None


def run(wine_run, args, cwd, limit=RUN_LIMIT):
    result = subprocess.run([wine_run, *args], cwd=cwd, capture_output=True, text=True, errors="replace",
                            timeout=limit)
    return result.returncode, result.stdout


def relaunches(folder, timeout=20):
    path = os.path.join(folder, "relaunched.txt")
    deadline = time.time() + timeout
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.2)
    time.sleep(0.5)
    return open(path).read().splitlines() if os.path.exists(path) else []


def today():
    return time.strftime("%d%m%y")


# ----------------------------------------------------------------------------------------------
def relaunch_cases(wine_run, registry, child, work):
    quoted = '"' + winpath(child) + '"'
    registry.delete(PRODUCT, "LastErrorReportTime")
    for stored, expect_relaunch in [(None, True), ("010100", True), (today(), False)]:
        if stored is not None:
            registry.set(PRODUCT, "LastErrorReportTime", stored)
        folder = tempfile.mkdtemp(dir=work)
        code, out = run(wine_run, [child, "crash"], folder)
        what = f"crash with LastErrorReportTime {stored}"
        check(code == 1 and "crashing" in out, f"{what}: exit 1 ({code}, {out!r})")
        lines = relaunches(folder, 20 if expect_relaunch else 3)
        if expect_relaunch:
            check(lines == [quoted + " /SHOWEXCEPTION"], f"{what}: relaunched once as {lines}")
        else:
            check(lines == [], f"{what}: nothing relaunched ({lines})")
    registry.delete(PRODUCT, "LastErrorReportTime")

    folder = tempfile.mkdtemp(dir=work)
    code, out = run(wine_run, [child, "nopack"], folder)
    check(code == 1 and "returned" not in out, f"no pack: exit 1 without returning ({code}, {out!r})")
    check(relaunches(folder) == [quoted + " /SHOWNORES"], "no pack: relaunched with /SHOWNORES")


# ----------------------------------------------------------------------------------------------
def report_cases(wine_run, registry, tool, renderer, work):
    ca = trustme.CA()
    ca_file = os.path.join(work, "ca.pem")
    ca.cert_pem.write_to_path(ca_file)
    server = PeerTests.SmtpServer(PeerTests.server_context(ca.issue_cert("localhost")))
    logs = tempfile.mkdtemp(dir=work)
    temp = tempfile.mkdtemp(dir=work)
    log = os.path.join(logs, "Marivelo.log")
    dump = os.path.join(temp, "minidump.dmp")
    try:
        for name, value in [("CrashReportMailServer", f"localhost:{server.port}"), ("CrashReportCAFile", winpath(ca_file)),
                            ("CrashReportMailbox", "support@example.test"), ("LogsRootDir", winpath(logs))]:
            registry.set(MAKER, name, value)
        for press, sent in [("Error|click:200", False), ("Error|click:202", True)]:
            registry.delete(PRODUCT, "LastErrorReportTime")
            with open(log, "wb") as f:
                f.write(b"the crashed run's log\r\n")
            with open(dump, "wb") as f:
                f.write(b"MDMP and the rest")
            before = len(server.recorder.mails)
            code, out = run(wine_run, [tool, "run", "--tmp", winpath(temp) + "\\", "--press", press, "--",
                                       winpath(renderer), "/SHOWEXCEPTION"], work)
            what = f"/SHOWEXCEPTION {press}"
            check("pressed" in out and PeerTests.exit_code(out) == 1, f"{what}: dialog pressed, exit 1 ({out!r})")
            stored = registry.get(PRODUCT, "LastErrorReportTime")
            check(stored == (today() if sent else None), f"{what}: LastErrorReportTime {stored}")
            check(open(log, "rb").read() == b"the crashed run's log\r\n", f"{what}: the log is left as it was")
            mails = server.recorder.mails[before:]
            if not check(len(mails) == (1 if sent else 0), f"{what}: {len(mails)} mails"):
                continue
            if sent:
                mail = email.message_from_bytes(mails[0], policy=email.policy.compat32)
                # A mail without attachments is a single part.
                parts = ({p.get_filename(): p.get_payload(decode=True) for p in mail.get_payload()}
                         if mail.is_multipart() else {})
                check(parts.get("Marivelo.txt") == b"the crashed run's log\r\n", f"{what}: the log from LogsRootDir")
                check(parts.get("minidump.dmp") == b"MDMP and the rest", f"{what}: the dump from TMP")
    finally:
        server.stop()
        for name in ["CrashReportMailServer", "CrashReportCAFile", "CrashReportMailbox", "LogsRootDir"]:
            registry.delete(MAKER, name)
        registry.delete(PRODUCT, "LastErrorReportTime")


# ----------------------------------------------------------------------------------------------
class HitHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        path, _, query = self.path.partition("?")
        self.server.hits.append(dict(urllib.parse.parse_qsl(query, keep_blank_values=True)))
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Collector:
    def __init__(self):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HitHandler)
        self.httpd.hits = []
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def take(self, count, limit=30):
        deadline = time.time() + limit
        while len(self.httpd.hits) < count and time.time() < deadline:
            time.sleep(0.2)
        time.sleep(1.0)
        hits = sorted(self.httpd.hits, key=lambda h: int(h.get("_s", 0)))
        self.httpd.hits = []
        return hits

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


GUID_FORM = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
DESCRIPTION_LINES = ["CPU: ", " features: ", "Microsoft Windows 7 ", " Service Pack 1 (build 7601), 64-bit",
                     "User has administrative rights: ", "Free video memory: 4093MB", "MaxTextureWidth = ",
                     "PixelShaderVersion = 3.0", "PS20Caps.NumInstructionSlots = "]


def renderer_run(wine_run, renderer, folder):
    code, _ = run(wine_run, [renderer, "/TESTINGMODE=1,0,1"], folder)
    log = os.path.join(folder, "Marivelo.log")
    return code, open(log, errors="replace").read() if os.path.exists(log) else ""


def analytics_cases(wine_run, registry, child, renderer, work):
    collector = Collector()
    try:
        registry.set(MAKER, "AnalyticsServer", f"http://localhost:{collector.port}")
        registry.delete(MAKER, "DisableAnalytics")
        registry.delete(MAKER, "ClientGuid")
        registry.set(MAKER, "SessionCount", "41")
        for run_number in (1, 2):
            folder = tempfile.mkdtemp(dir=work)
            registry.set(MAKER, "LogsRootDir", winpath(folder))
            code, log = renderer_run(wine_run, renderer, folder)
            hits = collector.take(4)
            what = f"renderer run {run_number}"
            check(code == 0, f"{what}: exit 0 ({code})")
            names = [h.get("en") for h in hits]
            # The "end" hit is posted while the process ends: it may or may not get out.
            check(names in (["timing", "page_view", "ScreenView", "end"], ["timing", "page_view", "ScreenView"]),
                  f"{what}: events {names}")
            guid = registry.get(MAKER, "ClientGuid")
            check(guid is not None and GUID_FORM.match(guid), f"{what}: ClientGuid {guid}")
            if not hits:
                continue
            first = hits[0]
            check(("_fv" in first) == (run_number == 1), f"{what}: first visit {'_fv' in first}")
            check(first.get("sct") == str(41 + run_number) and first.get("cid") == guid, f"{what}: sct, cid {first}")
            for hit in hits:
                check(hit.get("sr") == "1024x768" and hit.get("ul") == "en" and hit.get("up.is_wallpaper") == "False"
                      and hit.get("upn.screen_count") == "1" and hit.get("up.os_version") == "6.1.7601"
                      and hit.get("up.app_name") == "Marivelo",
                      f"{what}: fields of {hit.get('en')}: {hit}")
            check(hits[2].get("ep.page_location") == "Marivelo/Screensaver", f"{what}: screen name")
            if run_number == 1:
                for line in DESCRIPTION_LINES:
                    check(line in log, f"the renderer's log has {line!r}")
        check(registry.get(MAKER, "SessionCount") == "43", "SessionCount counted twice")

        registry.set(MAKER, "DisableAnalytics", "0")
        folder = tempfile.mkdtemp(dir=work)
        registry.set(MAKER, "LogsRootDir", winpath(folder))
        code, _ = renderer_run(wine_run, renderer, folder)
        hits = collector.take(1, limit=5)
        check(code == 0 and hits == [], f"DisableAnalytics 0: nothing sent ({code}, {hits})")
        check(registry.get(MAKER, "SessionCount") == "43", "DisableAnalytics 0: no session counted")

        stop = os.path.join(tempfile.mkdtemp(dir=work), "stop")
        process = subprocess.Popen([wine_run, child, "keepalive", winpath(stop)], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True, errors="replace")
        hits = collector.take(5)
        open(stop, "w").close()
        out, _ = process.communicate(timeout=RUN_LIMIT)
        check(process.returncode == 0, f"keep-alive child: exit 0 ({out!r})")
        check("at 300 last 0" in out and "at 301 last 301" in out and "at 601 last 301" in out
              and "at 2402 last 2402" in out and "at 4203 last 4203" in out, f"keep-alive moments: {out!r}")
        # The closing "end" is sent as the process ends and may be cut off with it: not judged here.
        names = [h.get("en") for h in hits][:5]
        check(names == ["page_view"] * 4 + ["ScreenView"], f"keep-alive events {names}")
        check([h.get("dl") for h in hits[:3]] == [None] * 3 and hits[3:4] and hits[3].get("dl") == "Keep/Alive",
              "keep-alive: only the 1800 s pass is a screen view")
    finally:
        collector.stop()
        registry.set(MAKER, "DisableAnalytics", "1")
        for name in ["AnalyticsServer", "LogsRootDir", "SessionCount"]:
            registry.delete(MAKER, name)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--wine-run", "--child", "--renderer", "--tool"):
        parser.add_argument(name, required=True)
    options = parser.parse_args()
    wine_run = os.path.abspath(options.wine_run)
    registry = Registry(wine_run)
    work = tempfile.mkdtemp(prefix="shell-peers-")
    try:
        relaunch_cases(wine_run, registry, os.path.abspath(options.child), work)
        report_cases(wine_run, registry, os.path.abspath(options.tool), os.path.abspath(options.renderer), work)
        analytics_cases(wine_run, registry, os.path.abspath(options.child), os.path.abspath(options.renderer), work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed")
        return 1
    print("all shell-service peer checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
