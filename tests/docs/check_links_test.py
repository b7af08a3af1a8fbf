#!/usr/bin/env python3
"""The link check itself: each case is a small project of documents and the broken links
the check must report in it (none where every link resolves)."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402

PICTURE = b"\x89PNG\r\n\x1a\n"

# (what, files of the project (a name may lead out of it), the broken links expected as
# "document:line: target")
CASES = [
    ("a link to a document and a picture that exist",
     {"README.md": "See [the guide](docs/guide.md) and ![shot](docs/shot.png).\n",
      "docs/guide.md": "# Guide\n", "docs/shot.png": PICTURE},
     []),
    ("a link to a document that is not there",
     {"README.md": "See [the guide](docs/gone.md).\n"},
     ["README.md:1: docs/gone.md"]),
    ("a picture that is not there",
     {"README.md": "![shot](docs/shot.png)\n", "docs/guide.md": "# Guide\n"},
     ["README.md:1: docs/shot.png"]),
    ("a picture that names a folder",
     {"README.md": "![shot](docs)\n", "docs/guide.md": "# Guide\n"},
     ["README.md:1: docs"]),
    ("an HTML picture that is not there",
     {"README.md": '<img src="docs/shot.png" width="300">\n'},
     ["README.md:1: docs/shot.png"]),
    ("a link from docs/ up to the project's root",
     {"docs/guide.md": "[licence](../LICENSE), [man](../packaging/tool.1)\n",
      "LICENSE": "MIT\n", "packaging/tool.1": ".TH TOOL 1\n"},
     []),
    ("a link out of the project, to a file that is there",
     {"README.md": "[kit](../kit/run.sh)\n", "../kit/run.sh": "#!/bin/sh\n"},
     ["README.md:1: ../kit/run.sh"]),
    ("a link to a folder",
     {"docs/guide.md": "[old runs](history/)\n", "docs/history/one.md": "# One\n"},
     []),
    ("headings as anchors: code spans, punctuation, case and repeats",
     {"README.md": "[a](docs/faq.md#why-are-jpeg-files-left-out) "
                   "[b](docs/faq.md#x264s-settings-and-memory) "
                   "[c](docs/faq.md#notes-1) [d](#quick-start)\n\n## Quick start\n",
      "docs/faq.md": "# Why are `.jpeg` files left out?\n## x264's settings and memory\n"
                     "## Notes\n## Notes\n"},
     []),
    ("an anchor that names no heading, in another document and in its own",
     {"README.md": "[a](docs/faq.md#why-not-png) [b](#build)\n\n## Quick start\n",
      "docs/faq.md": "# FAQ\n"},
     ["README.md:1: docs/faq.md#why-not-png", "README.md:1: #build"]),
    ("a heading inside a code block is no anchor",
     {"README.md": "[a](#fake)\n\n```\n# fake\n```\n"},
     ["README.md:1: #fake"]),
    ("web links, mail and links shown as code are not followed",
     {"README.md": "[site](https://merovane.org) [mail](mailto:a@b.c) `[x](gone.md)`\n\n"
                   "```\n[y](gone.md)\n```\n\n    [z](gone.md)\n"},
     []),
    ("every document is read: CONTRIBUTING, CHANGELOG and docs/ at any depth",
     {"CONTRIBUTING.md": "[a](gone-1.md)\n", "CHANGELOG.md": "[b](gone-2.md)\n",
      "docs/history/old.md": "[c](gone-3.md)\n"},
     ["CHANGELOG.md:1: gone-2.md", "CONTRIBUTING.md:1: gone-1.md",
      "docs/history/old.md:1: gone-3.md"]),
    ("a link whose text holds brackets, and a title",
     {"README.md": "[merovane-cli(1) [man]](docs/tool.1 \"the manual\")\n"},
     ["README.md:1: docs/tool.1"]),
]


class CheckLinksTest(unittest.TestCase):
    def test_cases(self):
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                # The project is a folder of its own, so that a case may put a file beside it.
                root = os.path.join(folder, "project")
                os.makedirs(root)
                for name, content in files.items():
                    path = os.path.normpath(os.path.join(root, name))
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "wb") as f:
                        f.write(content if isinstance(content, bytes) else content.encode())
                found = [problem.split(" ", 2)[0] + " " + problem.split(" ", 2)[1]
                         for problem in check_links.broken_links(root)]
                self.assertEqual(sorted(found), sorted(expected))

    def test_the_exit_status_says_whether_any_link_is_broken(self):
        for content, status in [("[a](b.md)\n", 1), ("[a](README.md)\n", 0)]:
            with self.subTest(content), tempfile.TemporaryDirectory() as root:
                with open(os.path.join(root, "README.md"), "w") as f:
                    f.write(content)
                self.assertEqual(check_links.main(["check_links.py", root]), status)


if __name__ == "__main__":
    unittest.main()
