#!/usr/bin/env python3
"""Checks that every relative link and picture in the project's documents resolves.

Usage: check_links.py ROOT
Reads ROOT's README.md, CONTRIBUTING.md, CHANGELOG.md and every .md file under ROOT/docs.
A link's file must exist inside ROOT (a picture must be a file), and a #fragment must name a
heading of the document it points to, as a repository browser makes heading anchors.
Links with a scheme (https:, mailto:) are not followed. Prints one line per broken link and
exits 1 if there is any.
"""
import os
import re
import sys

LINK = re.compile(r"(!?)\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
HTML_IMAGE = re.compile(r"<img\s[^>]*src=\"([^\"]+)\"", re.IGNORECASE)
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def document_names(root):
    names = [name for name in ("README.md", "CONTRIBUTING.md", "CHANGELOG.md")
             if os.path.isfile(os.path.join(root, name))]
    for folder, _, files in os.walk(os.path.join(root, "docs")):
        names += [os.path.relpath(os.path.join(folder, f), root)
                  for f in sorted(files) if f.endswith(".md")]
    return sorted(names)


def prose_lines(text, spans=False):
    """The document's lines outside code blocks, with code spans blanked out unless asked."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced or line.startswith("    ") and not line.lstrip().startswith(("-", "|", "*")):
            continue
        yield number, line if spans else CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def heading_anchor(title):
    title = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", title)  # a link's text stays
    title = title.replace("`", "").strip().lower()
    title = re.sub(r"[^\w\- ]", "", title)
    return title.replace(" ", "-")


def anchors(text):
    found, seen = set(), {}
    for _, line in prose_lines(text, spans=True):
        match = HEADING.match(line)
        if not match:
            continue
        anchor = heading_anchor(match.group(2))
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        found.add(anchor if count == 0 else "%s-%d" % (anchor, count))
    return found


def broken_links(root):
    root = os.path.realpath(root)
    problems = []
    texts = {}

    def text_of(path):
        if path not in texts:
            with open(path, encoding="utf-8") as f:
                texts[path] = f.read()
        return texts[path]

    for name in document_names(root):
        source = os.path.join(root, name)
        for number, line in prose_lines(text_of(source)):
            targets = [(m.group(1) == "!", m.group(2)) for m in LINK.finditer(line)]
            targets += [(True, m.group(1)) for m in HTML_IMAGE.finditer(line)]
            for picture, target in targets:
                if not target or SCHEME.match(target):
                    continue
                where = "%s:%d: %s" % (name, number, target)
                path, _, fragment = target.partition("#")
                resolved = os.path.realpath(os.path.join(os.path.dirname(source), path)) \
                    if path else source
                if os.path.commonpath([root, resolved]) != root:
                    problems.append(where + " leads out of the project")
                    continue
                if not os.path.exists(resolved):
                    problems.append(where + (" is no picture there" if picture else " does not exist"))
                    continue
                if picture and not os.path.isfile(resolved):
                    problems.append(where + " is no picture there")
                    continue
                if fragment and resolved.endswith(".md") and \
                        fragment not in anchors(text_of(resolved)):
                    problems.append(where + " names no heading of " +
                                    os.path.relpath(resolved, root))
    return problems


def main(argv):
    if len(argv) != 2:
        print("usage: check_links.py ROOT", file=sys.stderr)
        return 2
    problems = broken_links(argv[1])
    for problem in problems:
        print(problem)
    checked = len(document_names(argv[1]))
    print("%d documents: %s" % (checked, "%d broken links" % len(problems) if problems
                                else "every relative link and picture resolves"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
