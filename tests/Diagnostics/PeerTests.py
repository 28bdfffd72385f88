#!/usr/bin/env python3
"""Crash dumps, the crash-report mail and the analytics hits against real peers.

Runs DiagnosticsTool under Wine with servers of its own on 127.0.0.1 (ephemeral ports): SMTP with
STARTTLS (aiosmtpd) and HTTPS (http.server), certificates from a per-run CA (trustme). The CA is in
the Wine prefix's machine "Root" store only while the analytics cases run. Clients connect to
"localhost": neither WinINet nor curl under Wine matches a certificate's IP entry.
"""
import argparse
import asyncio
import email
import email.policy
import http.server
import os
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import trustme
from aiosmtpd.smtp import SMTP

RUN_LIMIT = 120
MAKER_SETTINGS = ["CrashReportMailServer", "CrashReportCAFile", "CrashReportMailbox", "CrashReportSenderDomain",
                  "CrashReportSenderWord", "AnalyticsServer", "AnalyticsOrigin", "AnalyticsMeasurementId"]
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return condition


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Tool:
    def __init__(self, wine_run, exe):
        self.wine_run, self.exe = wine_run, exe

    def run(self, *args, cwd=None, env=None):
        result = subprocess.run([self.wine_run, self.exe, *args], cwd=cwd, capture_output=True, text=True,
                                errors="replace", timeout=RUN_LIMIT, env=env)
        self.last_stderr = result.stderr
        return result.stdout

    def start(self, *args, cwd=None):
        return subprocess.Popen([self.wine_run, self.exe, *args], cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, errors="replace")

    def settings(self, **values):
        self.run("settings", "set", *[f"{k}={v}" for k, v in values.items()])

    def clear(self, *names):
        self.run("settings", "clear", *names)


def exit_code(output):
    for line in output.splitlines():
        if line.startswith("exit "):
            return int(line.split()[1])
    return None


def thread_id(output):
    for line in output.splitlines():
        if line.startswith("thread "):
            return int(line.split()[1])
    return None


def dump_exception(path):
    """(thread id, exception code) from a minidump's exception stream, or None."""
    data = open(path, "rb").read()
    if data[:4] != b"MDMP":
        return None
    streams, directory = struct.unpack_from("<II", data, 8)
    for i in range(streams):
        kind, _size, rva = struct.unpack_from("<III", data, directory + 12 * i)
        if kind == 6:
            thread, _align, code = struct.unpack_from("<III", data, rva)
            return thread, code
    return None


# ----------------------------------------------------------------------------------------------
# Servers
# ----------------------------------------------------------------------------------------------
class MailRecorder:
    def __init__(self):
        self.mails = []

    async def handle_DATA(self, server, session, envelope):
        self.mails.append(envelope.content)
        return "250 OK"


class SmtpServer:
    def __init__(self, tls_context):
        self.recorder = MailRecorder()
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

        def protocol():
            return SMTP(self.recorder, hostname="localhost", tls_context=tls_context,
                        require_starttls=tls_context is not None)

        # Controller cannot take port 0; a plain asyncio server can.
        future = asyncio.run_coroutine_threadsafe(self.loop.create_server(protocol, "127.0.0.1", 0), self.loop)
        self.server = future.result(10)
        self.port = self.server.sockets[0].getsockname()[1]

    def stop(self):
        async def close():
            self.server.close()
            await self.server.wait_closed()
        asyncio.run_coroutine_threadsafe(close(), self.loop).result(10)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)


class HitHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        self.server.hits.append({"path": self.path, "headers": self.headers})
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class HttpsServer:
    def __init__(self, tls_context):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HitHandler)
        self.httpd.hits = []
        self.httpd.socket = tls_context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def hits(self):
        return self.httpd.hits

    def wait_for(self, count, limit=60):
        deadline = time.time() + limit
        while len(self.hits) < count and time.time() < deadline:
            time.sleep(0.2)
        return len(self.hits) >= count

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def server_context(cert):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    cert.configure_cert(context)
    return context


# ----------------------------------------------------------------------------------------------
# Crash dumps
# ----------------------------------------------------------------------------------------------
EXPECTED_CODES = {"null-main": 0xC0000005, "null-thread": 0xC0000005, "overflow": 0xC00000FD,
                  "cxx": 0xE04D5654}


def crash_table(tool, work, fake_dbghelp):
    for mode, code in EXPECTED_CODES.items():
        temp = tempfile.mkdtemp(dir=work)
        out = tool.run("run", "--tmp", winpath(temp) + "\\", "--", winpath(tool.exe), "crash", mode)
        dump = os.path.join(temp, "minidump.dmp")
        if check(os.path.exists(dump), f"{mode}: minidump.dmp in the TMP given ({out!r})"):
            check(dump_exception(dump) == (thread_id(out), code),
                  f"{mode}: exception stream {dump_exception(dump)} names thread {thread_id(out)} and {code:#x}")
        check(exit_code(out) == code, f"{mode}: ends with the exception code ({out!r})")

    # The filter's result, a copy of DbgHelp beside the program, and a temporary folder too long.
    temp = tempfile.mkdtemp(dir=work)
    out = tool.run("run", "--tmp", winpath(temp) + "\\", "--", winpath(tool.exe), "filter")
    check("filter 1" in out and os.path.exists(os.path.join(temp, "minidump.dmp")), f"filter 1 after a dump: {out!r}")
    out = tool.run("run", "--tmp", winpath(temp) + "\\missing\\", "--", winpath(tool.exe), "filter")
    check("filter 0" in out, f"filter 0 without a dump: {out!r}")

    beside = tempfile.mkdtemp(dir=work)
    shutil.copy(tool.exe, beside)
    shutil.copy(fake_dbghelp, os.path.join(beside, "DBGHELP.DLL"))
    child = os.path.join(beside, os.path.basename(tool.exe))
    temp = tempfile.mkdtemp(dir=work)
    # Wine would take its own built-in copy even for a full path; Windows loads the file named.
    env = dict(os.environ, WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;dbghelp=n,b")
    out = tool.run("run", "--tmp", winpath(temp) + "\\", "--", winpath(child), "filter", env=env)
    dump = os.path.join(temp, "minidump.dmp")
    check(os.path.exists(dump) and open(dump, "rb").read() == b"FAKEDUMP", f"DBGHELP.DLL beside the program first: {out!r}")

    cwd = tempfile.mkdtemp(dir=work)
    out = tool.run("run", "--tmp", "C:\\" + "a" * 300, "--", winpath(tool.exe), "filter", cwd=cwd)
    dump = os.path.join(cwd, "minidump.dmp")
    check(os.path.exists(dump) and open(dump, "rb").read(4) == b"MDMP", f"300-character TMP: .\\minidump.dmp: {out!r}")


# ----------------------------------------------------------------------------------------------
# Crash-report mail
# ----------------------------------------------------------------------------------------------
def report_run(tool, work, presses):
    temp = tempfile.mkdtemp(dir=work)
    cwd = tempfile.mkdtemp(dir=work)
    log = os.path.join(temp, "Marivelo 3D Screensaver.log")
    with open(log, "wb") as f:
        f.write(b"12:00:00 Log line one\r\n12:00:01 Crash\r\n" + bytes(range(256)) * 3)
    args = ["run", "--tmp", winpath(temp) + "\\"]
    for press in presses:
        args += ["--press", press]
    out = tool.run(*args, "--", winpath(tool.exe), "crash", "null-main", "report", winpath(log), cwd=cwd)
    return out, log, os.path.join(temp, "minidump.dmp"), os.path.exists(os.path.join(cwd, "presend.txt"))


def mail_cases(tool, work, ca, good_cert, other_cert):
    ca_file = os.path.join(work, "ca.pem")
    ca.cert_pem.write_to_path(ca_file)
    common = dict(CrashReportCAFile=winpath(ca_file), CrashReportMailbox="support@example.test",
                  CrashReportSenderDomain="example.test", CrashReportSenderWord="Crash")

    server = SmtpServer(server_context(good_cert))
    try:
        tool.settings(CrashReportMailServer=f"localhost:{server.port}", **common)
        out, log, dump, presend = report_run(tool, work, ["Error|click:202"])
        if not check(exit_code(out) == 1, f"sent: exit 1 ({out!r})"):
            print(tool.last_stderr[-3000:])
        check(presend, "sent: the pre-send callback ran")
        if check(len(server.recorder.mails) == 1, f"sent: one mail arrived ({out!r})"):
            mail = email.message_from_bytes(server.recorder.mails[0], policy=email.policy.compat32)
            check(mail["Subject"] == "Crash report data", "subject")
            check(mail["To"] == "<support@example.test>", f"To: {mail['To']}")
            check(mail["From"].startswith("Crash_") and "@example.test>" in mail["From"], f"From: {mail['From']}")
            check(mail.is_multipart(), "multipart")
            parts = {p.get_filename(): p.get_payload(decode=True) for p in mail.get_payload()} if mail.is_multipart() else {}
            check(parts.get("Marivelo 3D Screensaver.txt") == open(log, "rb").read(), "the log as .txt, byte for byte")
            check(parts.get("minidump.dmp") == open(dump, "rb").read(), "the dump, byte for byte")
        for press in ["Error|click:200", "Error|esc", "Error|close"]:
            before = len(server.recorder.mails)
            out, _, _, presend = report_run(tool, work, [press])
            check(exit_code(out) == 1 and "pressed" in out, f"{press}: exit 1 ({out!r})")
            check(len(server.recorder.mails) == before and not presend, f"{press}: no mail, no callback")
    finally:
        server.stop()

    for name, context in [("another name", server_context(other_cert)), ("no STARTTLS", None)]:
        server = SmtpServer(context)
        try:
            tool.settings(CrashReportMailServer=f"localhost:{server.port}", **common)
            out, _, _, presend = report_run(tool, work, ["Error|click:202", "Error report not sent|click:1"])
            check("pressed Error report not sent" in out, f"{name}: the box says the report was not sent ({out!r})")
            check(exit_code(out) == 2, f"{name}: exit 2 ({out!r})")
            check(not server.recorder.mails and not presend, f"{name}: no mail, no callback")
        finally:
            server.stop()


# ----------------------------------------------------------------------------------------------
# Analytics
# ----------------------------------------------------------------------------------------------
def parse_hit(hit):
    path, _, query = hit["path"].partition("?")
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True, encoding="latin-1")
    return path, query, pairs, dict(pairs)


def run_scenario(tool, work, server, scenario, count):
    stop = os.path.join(tempfile.mkdtemp(dir=work), "stop")
    process = tool.start("analytics", scenario, winpath(stop))
    try:
        arrived = server.wait_for(count)
    finally:
        open(stop, "w").close()
        out, _ = process.communicate(timeout=RUN_LIMIT)
    return arrived, out, process.returncode


def sorted_hits(server):
    return sorted((parse_hit(h) + (h["headers"],) for h in server.hits), key=lambda h: int(h[3].get("_s", 0)))


def check_order(query, what):
    keys = [k for k, _ in urllib.parse.parse_qsl(query, keep_blank_values=True)]
    base = keys[:4]
    rest = [k for k in keys[4:] if k not in ("sr", "ul")]
    check(base == ["v", "tid", "cid", "seg"] and rest == sorted(rest), f"{what}: key order {keys}")


def analytics_cases(tool, work, ca, good_cert, other_cert):
    tool.settings(AnalyticsOrigin="www.example.test", AnalyticsMeasurementId="G-TEST123456")
    server = HttpsServer(server_context(good_cert))
    try:
        tool.settings(AnalyticsServer=f"https://localhost:{server.port}", SessionCount="41")
        tool.clear("ClientGuid")
        arrived, out, code = run_scenario(tool, work, server, "renderer", 5)
        check(arrived and code == 0, f"renderer: 5 hits and exit 0 ({len(server.hits)}, {out!r})")
        hits = sorted_hits(server)
        names = [h[3].get("en") for h in hits]
        check(names == ["timing", "page_view", "ScreenView", "page_view", "end"], f"renderer events {names}")
        for i, (path, query, pairs, keys, headers) in enumerate(hits):
            what = f"renderer hit {i + 1} ({keys.get('en')})"
            check(path == "/g/collect", f"{what}: path {path}")
            check(keys.get("_s") == str(i + 1), f"{what}: _s")
            check(("_fv" in keys, "_ss" in keys) == (i == 0, i == 0), f"{what}: _fv/_ss on the first only")
            check(keys.get("sct") == "42" and keys.get("tid") == "G-TEST123456" and len(keys.get("cid", "")) == 36,
                  f"{what}: sct, tid, cid {keys}")
            check(keys.get("sr") == "1024x768" and keys.get("ul") == "en", f"{what}: sr, ul")
            page_view = keys.get("en") == "page_view"
            check(("sid" in keys, "_et" in keys) == (not page_view, not page_view), f"{what}: sid/_et")
            if page_view:
                check(not any(k.startswith("ep") for k in keys), f"{what}: no event parameters")
            check(("dl" in keys) == (i >= 1) and keys.get("dl", "") == keys.get("dt", ""), f"{what}: dl/dt")
            check(keys.get("up.app_name") == "Marivelo_3D_Screensaver" and keys.get("up.app_version") == "1.4.abc"
                  and keys.get("upn.screen_count") == "1" and keys.get("up.is_wallpaper") == "False",
                  f"{what}: user properties {keys}")
            check(headers.get("Origin") == "https://www.example.test" and headers.get("Referer") == "Application",
                  f"{what}: Origin and Referer")
            check_order(query, what)
        if len(hits) == 5:
            check(hits[0][3].get("epn.value") == "1234", "timing value")
            check(hits[2][3].get("ep.page_location") == "Marivelo_3D_Screensaver/Screensaver", "screen view")

        del server.hits[:]
        arrived, out, code = run_scenario(tool, work, server, "edge", 6)
        hits = sorted_hits(server)
        check(arrived and [h[3].get("en") for h in hits] == ["edge", "page_view", "page_view", "ScreenView", "after",
                                                            "end"], f"edge events {[h[3].get('en') for h in hits]}")
        if len(hits) == 6:
            first, query = hits[0][3], hits[0][1]
            check(query.count("&sr=") == 2 and "sr=640x480&sr=800x600" in query, "sr twice")
            check(first.get("_dbg") == "1" and "ep.debug_mode" not in first, "debug_mode becomes _dbg")
            for prefix in ("ep", "up"):
                name = "" if prefix == "ep" else "p"
                check(first.get(f"{prefix}n.{name}num") == "007", f"{prefix}: 007 numeric")
                check(first.get(f"{prefix}.{name}empty") == "" and f"{prefix}.{name}empty" in first, f"{prefix}: empty text")
                check(first.get(f"{prefix}.{name}dec") == "1.5", f"{prefix}: 1.5 text")
            check(f"ep.esc=a%26b%3Dc%20%E4" in query and "up.pesc=a%26b%3Dc%20%E4" in query, "escaping")
            check("supportSession" not in hits[1][1] and "sid" not in hits[1][3], "supportSession as page_view")
            check(all(h[3].get("dl") == "Screen" for h in hits[3:]), "dl after the screen view")
            check(all(h[3].get("dt") == "Screen" for h in hits[3:]), "dt after the screen view")
            check(hits[3][3].get("ep.page_title") == "Screen", "ScreenView parameters")
            check("_fv" not in hits[1][3] and hits[1][3].get("_s") == "2", "second hit")

        # Twenty launcher runs, each its own process: twenty session ids.
        del server.hits[:]
        stop = os.path.join(tempfile.mkdtemp(dir=work), "stop")
        processes = [tool.start("analytics", "many", winpath(stop)) for _ in range(20)]
        try:
            server.wait_for(40, limit=RUN_LIMIT)
        finally:
            open(stop, "w").close()
            for p in processes:
                p.communicate(timeout=RUN_LIMIT)
        sids = {parse_hit(h)[3].get("sid") for h in server.hits if parse_hit(h)[3].get("en") == "one"}
        check(len(sids) == 20, f"20 clients, 20 session ids: {sorted(sids)}")
    finally:
        server.stop()

    server = HttpsServer(server_context(other_cert))
    try:
        tool.settings(AnalyticsServer=f"https://localhost:{server.port}")
        stop = os.path.join(tempfile.mkdtemp(dir=work), "stop")
        process = tool.start("analytics", "renderer", winpath(stop))
        time.sleep(8)
        open(stop, "w").close()
        out, _ = process.communicate(timeout=RUN_LIMIT)
        check(not server.hits, f"another name: nothing arrives ({len(server.hits)})")
        check(process.returncode == 0 and "sent" in out, "another name: the program goes on")
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fake-dbghelp", required=True)
    options = parser.parse_args()
    tool = Tool(os.path.abspath(options.wine_run), os.path.abspath(options.tool))
    options.fake_dbghelp = os.path.abspath(options.fake_dbghelp)
    work = tempfile.mkdtemp(prefix="diag-peers-")
    ca = trustme.CA()
    good_cert = ca.issue_cert("localhost")
    other_cert = ca.issue_cert("otherhost.test")
    ca_file = os.path.join(work, "ca-root.pem")
    ca.cert_pem.write_to_path(ca_file)
    saved_guid = tool.run("settings", "set")  # makes sure the key exists
    del saved_guid
    try:
        crash_table(tool, work, options.fake_dbghelp)
        mail_cases(tool, work, ca, good_cert, other_cert)
        added = tool.run("root", "add", winpath(ca_file))
        check("root add ok" in added, f"the test CA enters the Root store: {added!r}")
        try:
            analytics_cases(tool, work, ca, good_cert, other_cert)
        finally:
            removed = tool.run("root", "remove", winpath(ca_file))
            check("root remove ok" in removed, f"the test CA leaves the Root store: {removed!r}")
    finally:
        tool.clear(*MAKER_SETTINGS)
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed")
        return 1
    print("all peer checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
