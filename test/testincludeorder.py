#!/usr/bin/python3
"""The rules of tools/check-include-order for the sync library's upward includes, on small trees of
its own: an upward include passes only when an entry names its source and header exactly; an entry
with a wildcard, an unnamed upward include and a named include that the source does not have fail."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).resolve().parent.parent / "tools" / "check-include-order"


def tree(root, entries, sources):
    """A sync library below root: the folders "low" and "high" in that order, the upward includes
    entries, and the files of sources (path under src/libsync: text)."""
    library = root / "src" / "libsync"
    for path, text in sources.items():
        (library / path).parent.mkdir(parents=True, exist_ok=True)
        (library / path).write_text(text, encoding="utf-8")
    listed = "\n".join(f'    "{entry}"' for entry in entries)
    (library / "CMakeLists.txt").write_text(
        f"set(MERRIXDESKSYNC_FOLDERS\n    low\n    high\n)\nset(MERRIXDESKSYNC_UPWARD_INCLUDES\n{listed}\n)\n",
        encoding="utf-8")


# The low folder's source includes a header of the high folder, and one of its own.
SOURCES = {
    "low/a.cpp": '#include "low/a.h"\n#include "high/h.h"\n',
    "low/a.h": "",
    "low/b.cpp": '#include "low/a.h"\n',
    "high/h.h": "",
    "high/h.cpp": '#include "high/h.h"\n#include "low/a.h"\n',
}


class UpwardIncludes(unittest.TestCase):
    def check(self, entries):
        with tempfile.TemporaryDirectory() as root:
            tree(pathlib.Path(root), entries, SOURCES)
            run = subprocess.run([sys.executable, str(CHECKER), f"--root={root}", "src/libsync"],
                                 capture_output=True, text=True, check=False)
            return run.returncode, run.stdout + run.stderr

    def test_exact_entry_passes(self):
        status, output = self.check(["low/a.cpp -> high/h.h: a reason"])
        self.assertEqual(status, 0, output)
        self.assertIn("1 named upward includes", output)

    def test_failures(self):
        cases = {
            "wildcard source": (["low/*.cpp -> high/h.h: a reason"], "no single source and exact headers"),
            "wildcard header": (["low/a.cpp -> high/*: a reason"], "no single source and exact headers"),
            "two sources": (["low/a.cpp low/b.cpp -> high/h.h: a reason"], "no single source and exact headers"),
            "unnamed include": ([], "low/a.cpp:2: includes high/h.h"),
            "header not included": (["low/a.cpp -> high/h.h high/h.cpp: a reason"],
                                    "names low/a.cpp -> high/h.cpp, which is no upward include"),
            "source without it": (["low/a.cpp -> high/h.h: a reason", "low/b.cpp -> high/h.h: a reason"],
                                  "names low/b.cpp -> high/h.h, which is no upward include"),
        }
        for name, (entries, message) in cases.items():
            with self.subTest(name):
                status, output = self.check(entries)
                self.assertNotEqual(status, 0, output)
                self.assertIn(message, output)


if __name__ == "__main__":
    unittest.main()
