#!/usr/bin/env python3
"""Every option merovane-cli --help lists has its entry in the manual page, and the manual
page has no entry for an option the program does not list.

Usage: manual_lists_options.py PROGRAM MANUAL
"""
import re
import subprocess
import sys

HELP_OPTION = re.compile(r"^\s+(--[a-z][a-z0-9-]*)\b")
# An entry of OPTIONS: the line after .TP, such as ".BI \-\-delay " TEXT"" or ".B \-\-help".
MANUAL_ENTRY = re.compile(r"^\.(?:B|BI|BR|IR|I)\s+\"?(--[a-z][a-z0-9-]*)")


def help_options(program):
    result = subprocess.run([program, "--help"], capture_output=True, text=True, check=True)
    return {m.group(1) for m in map(HELP_OPTION.match, result.stdout.splitlines()) if m}


def manual_options(manual):
    with open(manual, encoding="utf-8") as f:
        lines = f.read().replace("\\-", "-").splitlines()
    entries, section = set(), None
    for before, line in zip([""] + lines, lines):
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        elif section == "OPTIONS" and before.startswith(".TP"):
            match = MANUAL_ENTRY.match(line)
            if match:
                entries.add(match.group(1))
    return entries


def main(argv):
    if len(argv) != 3:
        print("usage: manual_lists_options.py PROGRAM MANUAL", file=sys.stderr)
        return 2
    listed, described = help_options(argv[1]), manual_options(argv[2])
    if not listed:
        print("--help lists no option")
        return 1
    missing, stale = sorted(listed - described), sorted(described - listed)
    for option in missing:
        print("%s is in --help but has no entry in %s" % (option, argv[2]))
    for option in stale:
        print("%s has an entry in %s but is not in --help" % (option, argv[2]))
    if missing or stale:
        return 1
    print("every option of --help has its entry in the manual: " + " ".join(sorted(listed)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
