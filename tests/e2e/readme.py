#!/usr/bin/env python3
"""Runs every example of README.md as written, against the built libraries.

The README's odbc.ini block is the configuration (its database folder moved into a scratch
folder), the two libraries are registered under the driver names `make install` uses, and each
fenced block runs in the README's order with the client its info string names; a `text` block
right after an example is that example's output, compared exactly. Blocks that are no examples
(configuration, commands for a shell) say why they are not run; an example whose client is not
installed is skipped, visibly. Usage: readme.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

source, build = (os.path.abspath(a) for a in sys.argv[1:3])
readme = os.path.join(source, "README.md")
# The README's examples read their database from this folder; the test moves it.
readme_folder = "/srv/data"


def blocks(path):
    """Every code block: (line of its first text line, info string, text, note), the note being
    an HTML comment on the last non-blank line before it; an indented block's info is None."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found, i, before = [], 0, ""
    while i < len(lines):
        line = lines[i]
        comment = re.match(r"^\s*<!--\s*(.*?)\s*-->\s*$", before)
        note = comment.group(1) if comment else None
        fence = re.match(r"^( *)```(\S*)\s*$", line)
        if fence:
            indent, start = len(fence.group(1)), i + 1
            i += 1
            while not re.match(r"^ *```\s*$", lines[i]):
                i += 1
            found.append((start + 1, fence.group(2), "".join(l[indent:] + "\n" for l in lines[start:i]), note))
        elif line.startswith("    ") and i > 0 and lines[i - 1].strip() == "":
            start = i
            while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
                i += 1
            found.append((start + 1, None, "\n".join(l[4:] for l in lines[start:i]).rstrip() + "\n", note))
            before = lines[i - 1]
            continue
        if line.strip():
            before = line
        i += 1
    return found


work = tempfile.mkdtemp(prefix="varno-readme.", dir=os.environ.get("TMPDIR"))
env = dict(os.environ, ODBCSYSINI=work, ODBCINI=os.path.join(work, "odbc.ini"), LC_ALL="C.UTF-8",
           LANG="C.UTF-8", PYTHONDONTWRITEBYTECODE="1")
failures, runs, skips = 0, 0, 0


def fail(where, why, output=""):
    global failures
    failures += 1
    print("FAILED: %s: %s" % (where, why))
    for l in output.rstrip("\n").split("\n") if output else []:
        print("    " + l)


def run(command, stdin=None):
    p = subprocess.run(command, cwd=work, env=env, input=stdin, capture_output=True, text=True,
                       encoding="utf-8", errors="backslashreplace", timeout=120)
    return p.returncode, p.stdout, p.stderr


def has(command):
    try:
        return run(command)[0] == 0
    except OSError:
        return False


# The driver sections `make install` writes, with the built libraries.
register = open(os.path.join(source, "tools", "odbcinst.ini.in"), encoding="utf-8").read()
drivers = re.findall(r"^\[(.+)\]$", register, re.M)
with open(os.path.join(work, "odbcinst.ini"), "w", encoding="utf-8") as f:
    f.write(register.replace("@LIBDIR@", build))


def python_missing(code):
    """The first module the code imports that this python3 lacks, with its Debian package."""
    for names in re.findall(r"^\s*import (.+)$", code, re.M):
        for name in names.split(","):
            module = name.split()[0]
            if not has(["/usr/bin/python3", "-c", "import " + module]):
                return "python3 has no module %s (Debian: python3-%s)" % (module, module)
    return None


def node_missing(code):
    if not shutil.which("node"):
        return "node is not installed"
    if not has(["node", "-e", "require('odbc')"]):
        return "Node.js's odbc package is not installed (npm install odbc; NODE_PATH names where)"
    return None


# language: (file name, the command that runs it, what says why it cannot run here)
runners = {
    "python": ("example.py", lambda f: ["/usr/bin/python3", f], python_missing),
    "php": ("example.php", lambda f: ["php", f],
            lambda code: None if has(["php", "-r", "exit(in_array('odbc', PDO::getAvailableDrivers()) ? 0 : 1);"])
            else "php with PDO_ODBC is not installed (Debian: php-cli, php-odbc)"),
    "perl": ("example.pl", lambda f: ["perl", f],
             lambda code: None if has(["perl", "-MDBD::ODBC", "-e1"])
             else "Perl's DBD::ODBC is not installed (Debian: libdbd-odbc-perl)"),
    "r": ("example.R", lambda f: ["Rscript", f],
          lambda code: None if has(["Rscript", "-e", "library(RODBC)"])
          else "R's RODBC is not installed (Debian: r-cran-rodbc)"),
    "js": ("example.js", lambda f: ["node", f], node_missing),
    # As written: `gcc prog.c -lodbc`, then the program.
    "c": ("prog.c", lambda f: ["sh", "-c", "gcc prog.c -lodbc -o prog && ./prog"],
          lambda code: None if shutil.which("gcc") else "gcc is not installed"),
    # SQL for any client: isql takes a statement over several lines, ended by ';'.
    "sql": ("example.sql", lambda f: ["sh", "-c", "isql -b -v -n Sales < example.sql"], lambda code: None),
}

try:
    found = blocks(readme)

    # The configuration: the README's odbc.ini, each database moved into the scratch folder.
    configs = [b for b in found if b[1] == "ini"]
    if not configs:
        fail("README.md", "no ```ini block with the data sources the examples use")
    for line, _, text, _ in configs:
        text = text.replace(readme_folder + "/", work + "/")
        for name in re.findall(r"^Driver\s*=\s*(.+?)\s*$", text, re.M):
            if name not in drivers:
                fail("README.md:%d" % line, "driver %r is not one that make install registers %r" % (name, drivers))
        with open(os.path.join(work, "odbc.ini"), "a", encoding="utf-8") as f:
            f.write(text + "\n")

    last = None  # the example whose output a following `text` block shows
    for line, info, text, note in found:
        where = "README.md:%d" % line
        if info == "ini":
            print("configuration: %s (odbc.ini, the database moved to the scratch folder)" % where)
            last = None
            continue
        if info == "text":
            if last is None:
                fail(where, "an output listing that follows no example that ran")
            elif last[1] is None:
                print("not compared: %s, the output of line %d: %s" % (where, last[0], last[2]))
            else:
                want, got = text, last[1]
                if got != want:
                    fail(where, "the example at line %d printed something else" % last[0],
                         "want:\n" + want + "got:\n" + got)
                else:
                    print("ok: %s shows the output of line %d" % (where, last[0]))
            last = None
            continue
        last = None
        if note and note.startswith("not run:"):
            print("not run: %s: %s" % (where, note[len("not run:"):].strip()))
            continue
        if info is None:
            print("not run: %s, an indented block: commands and listings (%s)" % (where, text.split("\n")[0]))
            continue
        if info not in runners:
            fail(where, "a ```%s block, which no runner runs; mark it <!-- not run: why --> if it is no example" % info)
            continue
        name, command, missing = runners[info]
        why = missing(text)
        if why:
            skips += 1
            print("skipped: %s (%s): %s" % (where, info, why))
            last = (line, None, "its example was skipped")
            continue
        with open(os.path.join(work, name), "w", encoding="utf-8") as f:
            f.write(text)
        runs += 1
        code, out, err = run(command(name))
        # isql reports a refused statement in its output, not in its exit status.
        if code != 0 or (info == "sql" and re.search(r"\[[0-9A-Z]{5}\]|\bERROR\b", out + err)):
            fail(where, "the %s example failed (exit status %d)" % (info, code), out + err)
            last = (line, None, "its example failed")
            continue
        print("ok: %s (%s) runs" % (where, info))
        last = (line, out, None)

    # Examples in the prose: `isql -v DSN` then SQL lines, exact for any text in a UTF-8 terminal,
    # and a connect string that names everything itself.
    prose = open(readme, encoding="utf-8").read()
    for dsn in sorted(set(re.findall(r"`isql -v (\w+)`", prose))):
        runs += 1
        code, out, err = run(["isql", "-v", dsn], "SELECT id, name FROM people ORDER BY id\n")
        if code != 0 or "| 1 " not in out or "| Zoë" not in out or "| Ana 😀" not in out:
            fail("`isql -v %s`" % dsn, "did not show the people the first example made", out + err)
        else:
            print("ok: `isql -v %s` shows the first example's rows exactly" % dsn)
    for connect in sorted(set(re.findall(r"`(DRIVER=\{[^`]+)`", prose))):
        runs += 1
        connect = connect.replace(readme_folder + "/", work + "/")
        code, out, err = run(["/usr/bin/python3", "-c", "import pyodbc, sys\n"
                              "conn = pyodbc.connect(sys.argv[1])\n"
                              "print(conn.cursor().execute('SELECT count(*) FROM people').fetchone()[0])\n", connect])
        if code != 0 or out != "2\n":
            fail("connect string %s" % connect, "did not reach the examples' database", out + err)
        else:
            print("ok: the connect string `%s` reaches the examples' database" % connect)
    print("%d run, %d skipped, %d failed" % (runs, skips, failures))
finally:
    shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures or runs == 0 else 0)
