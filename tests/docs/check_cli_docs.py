#!/usr/bin/env python3
"""Checks the manual pages and the bash completion against the programs they describe:
groff renders each page with every warning on and prints none (nor does man -l, when man
is installed), and every command and long option that tilvane-cli's --help lists is in
tilvane-cli.1 and in the completion script. Prints "cli docs: ok" when all hold.

Usage: check_cli_docs.py TILVANE_CLI COMPLETION PAGE.1...
Exit 77 (skipped) when groff is not installed.
"""
import os
import re
import shutil
import subprocess
import sys


def help_of(cli, words):
    result = subprocess.run([cli, *words, "--help"], capture_output=True, text=True)
    return result.stdout


def commands_and_options(cli):
    """Every command path and the long options of each, found by walking --help."""
    found = {}
    pending = [[]]
    while pending:
        words = pending.pop()
        text = help_of(cli, words)
        found[" ".join(words)] = sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", text)) - {"--help"})
        sub = text.split("Subcommands:", 1)
        if len(sub) == 2:
            for line in sub[1].splitlines():
                match = re.match(r"\s{2}([a-z][a-z-]*)\s", line)
                if match:
                    pending.append(words + [match.group(1)])
    return found


def render(page):
    """The page as plain text, and whatever groff or man say about it."""
    said = ""
    for device in ("-Tutf8", "-Tascii"):
        groff = subprocess.run(["groff", "-ww", "-man", device, "-P-cbou", page], capture_output=True, text=True)
        said += groff.stderr
    if shutil.which("man"):
        env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80", LC_ALL="C.UTF-8")
        man = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env)
        said += man.stderr
        if man.returncode != 0:
            said += f"man -l exited with {man.returncode}\n"
    return groff.stdout, said


def main(cli, completion, pages):
    if not shutil.which("groff"):
        print("groff not found (Debian's groff-base): skipped")
        return 77
    problems = []
    texts = {}
    for page in pages:
        text, said = render(page)
        texts[os.path.basename(page)] = text
        problems += [f"{os.path.basename(page)}: {line}" for line in said.splitlines() if line.strip()]
        if not text.strip():
            problems.append(f"{os.path.basename(page)}: renders nothing")

    manual = texts.get("tilvane-cli.1", "")
    script = open(completion, encoding="utf-8").read()
    for command, options in commands_and_options(cli).items():
        words = command.split()
        if not all(re.search(rf"\b{word}\b", manual) for word in words):
            problems.append(f"tilvane-cli.1: command {command!r} not described")
        if not all(re.search(rf"\b{word}\b", script) for word in words):
            problems.append(f"completion: command {command!r} not completed")
        for option in options:
            if option not in manual:
                problems.append(f"tilvane-cli.1: {command} {option} not described")
            if option not in script:
                problems.append(f"completion: {command} {option} not completed")

    for problem in problems:
        print(problem)
    print("cli docs: ok" if not problems else f"cli docs: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
