#!/usr/bin/python3
"""Drives the real Quorrel program through the accessibility bus, as a user would.

Run it inside a D-Bus session with an X display, for example:
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        /usr/bin/python3 quorrel_ui_driver.py --scenario enter --port 3 --out DIR -- PROGRAM [ARGS]
With --own-display it starts an Xvfb of its own (run it inside dbus-run-session only).

Scenarios:
  enter   waits for the port dialog, screenshots it, picks --port, presses 进入, waits for the
          main window, screenshots it, then ends the program (SIGTERM).
  quit    waits for the port dialog and presses 退出; the program should end by itself.
  failure waits for the "启动失败" box, screenshots it and presses its OK button.
Prints one line of JSON with what it saw (window titles, exit code, the program's pid).
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import time

import pyatspi


def log(*args):
    print("[driver]", *args, file=sys.stderr, flush=True)


def start_own_display():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    deadline = time.time() + 15
    while time.time() < deadline:
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
        if number.endswith(b"\n"):
            break
    os.close(r)
    display = number.decode().strip()
    if not display:
        raise RuntimeError("Xvfb gave no display number")
    # The number is written once the server is set up; still make sure its socket answers
    # before the program is started, so a slow machine cannot race the first connection.
    path = "/tmp/.X11-unix/X" + display
    while time.time() < deadline:
        if xvfb.poll() is not None:
            raise RuntimeError("Xvfb exited at start")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            break
        except OSError:
            time.sleep(0.05)
        finally:
            s.close()
    os.environ["DISPLAY"] = ":" + display
    return xvfb


def start_accessibility_bus():
    return subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def walk(node, depth=0, limit=40):
    if node is None or depth > limit:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, limit)


def app_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def pids_of_tree(root_pid):
    """The pid and every descendant's pid (the program may be started by a script)."""
    pids = {root_pid}
    changed = True
    while changed:
        changed = False
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except Exception:
                continue
            if ppid in pids and int(entry) not in pids:
                pids.add(int(entry))
                changed = True
    return pids


def find_window(root_pid, predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for pid in pids_of_tree(root_pid):
            app = app_of(pid)
            if app is None:
                continue
            for i in range(app.childCount):
                try:
                    win = app.getChildAtIndex(i)
                except Exception:
                    continue
                if win is not None and predicate(win.name or ""):
                    return pid, win
        time.sleep(0.25)
    return None, None


def find_child(window, role_names, predicate):
    for node in walk(window):
        try:
            if node.getRoleName() in role_names and predicate(node.name or ""):
                return node
        except Exception:
            continue
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click", "Toggle", "toggle", "SetFocus"):
            if action.getName(i) != "SetFocus":
                action.doAction(i)
                return
    action.doAction(0)


def screenshot(path):
    if not path:
        return
    try:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["scrot", "-o", path], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except Exception as e:
        log("no screenshot:", e)


def environ_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            items = f.read().split(b"\0")
        return dict(i.decode(errors="replace").split("=", 1) for i in items if b"=" in i)
    except Exception:
        return {}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario", choices=["enter", "quit", "failure"], required=True)
    ap.add_argument("--port", type=int, default=1)
    ap.add_argument("--out", default="")
    ap.add_argument("--cwd", default=None)
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("--own-display", action="store_true")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    command = args.command[1:] if args.command and args.command[0] == "--" else args.command

    xvfb = start_own_display() if args.own_display else None
    bus = start_accessibility_bus()
    time.sleep(0.5)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    program = subprocess.Popen(command, cwd=args.cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    result = {"scenario": args.scenario, "ok": False}
    try:
        if args.scenario in ("enter", "quit"):
            pid, dialog = find_window(program.pid, lambda n: n == "选择浏览器端口", args.timeout)
            result["dialog_seen"] = dialog is not None
            if dialog is None:
                raise RuntimeError("the port dialog did not appear")
            time.sleep(0.5)
            screenshot(os.path.join(args.out, "port_dialog.png") if args.out else "")
            if args.scenario == "quit":
                press(find_child(dialog, ("push button", "button"), lambda n: n == "退出"))
                result["exit_code"] = program.wait(timeout=args.timeout)
                result["ok"] = True
            else:
                radio = find_child(dialog, ("radio button",), lambda n: n.startswith("端口 %d" % args.port))
                if radio is None:
                    raise RuntimeError("no radio button for port %d" % args.port)
                press(radio)
                time.sleep(0.3)
                press(find_child(dialog, ("push button", "button"), lambda n: n == "进入"))
                pid, window = find_window(program.pid, lambda n: " - 端口" in n, args.timeout)
                if window is None:
                    raise RuntimeError("the main window did not appear")
                result["main_window_title"] = window.name
                result["program_pid"] = pid
                env = environ_of(pid)
                result["erp_base_url"] = env.get("QUORREL_ERP_BASE_URL", "")
                settings = env.get("QUORREL_INSTALL_SETTINGS", "")
                result["install_settings"] = settings
                if settings and os.path.isfile(settings):
                    with open(settings, encoding="utf-8") as f:
                        result["install_settings_text"] = f.read()
                time.sleep(1.5)
                screenshot(os.path.join(args.out, "main_window.png") if args.out else "")
                os.kill(pid, signal.SIGTERM)
                program.wait(timeout=args.timeout)
                result["ok"] = True
        else:
            pid, box = find_window(program.pid, lambda n: n == "启动失败", args.timeout)
            result["error_box_seen"] = box is not None
            if box is None:
                raise RuntimeError("the failure box did not appear")
            texts = [n.name for n in walk(box) if n.name]
            result["error_box_texts"] = texts
            time.sleep(0.5)
            screenshot(os.path.join(args.out, "startup_failed.png") if args.out else "")
            press(find_child(box, ("push button", "button"), lambda n: n in ("OK", "确定", "&OK")))
            result["exit_code"] = program.wait(timeout=args.timeout)
            result["ok"] = True
    except Exception as e:  # report, then clean up
        result["error"] = str(e)
    finally:
        if program.poll() is None:
            try:
                os.killpg(program.pid, signal.SIGTERM)
                program.wait(timeout=10)
            except Exception:
                try:
                    os.killpg(program.pid, signal.SIGKILL)
                except Exception:
                    pass
        try:
            result["output"] = program.stdout.read().decode(errors="replace")[-4000:]
        except Exception:
            pass
        for child in (bus, xvfb):
            if child is None:
                continue
            child.terminate()
            try:
                child.wait(timeout=10)
            except Exception:
                child.kill()
                child.wait()
    print(json.dumps(result, ensure_ascii=False), flush=True)
    return 0 if result["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
