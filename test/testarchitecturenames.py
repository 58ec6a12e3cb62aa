#!/usr/bin/python3
"""The rules of tools/check-architecture-names, on small trees of its own: a document whose names in
backticks are all in the sources passes, and one name of each kind that the sources do not have (a
class, a member, a scope, a file, a folder, a pattern, a function, a URL scheme) fails with what is
missing."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).resolve().parent.parent / "tools" / "check-architecture-names"

# A source folder with a class and its member, a namespace, a type alias, a constant, a class only
# declared, a function, a URL scheme, and a CMakeLists.txt that names a test.
SOURCES = {
    "src/part/widget.h": "class Gadget;\nnamespace Space {\nusing Alias = int;\nconstexpr int maxWidgets = 4;\n"
    "class Widget : public QObject\n{\npublic:\n    void show();\n    std::unique_ptr<Gadget> _gadget;\n};\n}\n",
    "src/part/widget.cpp": '#include "part/widget.h"\nvoid Space::Widget::show() { openLink("palvor://x"); }\n',
    "src/part/CMakeLists.txt": "add_test(NAME part-rules COMMAND true)\n",
}

# Every kind of name, each as the sources have it.
PRESENT = ("`Widget`, `Space`, `Alias`, `maxWidgets`, `Widget::show()`, `Space::Widget::show`, `openLink()`, "
           "`QObject`, `std::unique_ptr`, `palvor://`, `part-rules`, `src/part/widget.h`, `part/widget.cpp`, "
           "`widget.h`, `src/part/`, `part/`, `src/part/*.h`")


class Names(unittest.TestCase):
    def check(self, document):
        with tempfile.TemporaryDirectory() as root:
            for path, text in SOURCES.items():
                (pathlib.Path(root) / path).parent.mkdir(parents=True, exist_ok=True)
                (pathlib.Path(root) / path).write_text(text, encoding="utf-8")
            (pathlib.Path(root) / "ARCHITECTURE.md").write_text(document, encoding="utf-8")
            run = subprocess.run([sys.executable, str(CHECKER), f"--root={root}"], capture_output=True, text=True,
                                 check=False)
            return run.returncode, run.stdout + run.stderr

    def test_present_names_pass(self):
        status, output = self.check(f"# Parts\n\n{PRESENT}.\n")
        self.assertEqual(status, 0, output)
        self.assertIn("all 17 names are in the sources", output)

    def test_missing_names_fail(self):
        cases = {
            "class only declared": ("`Gadget`", "`Gadget`: no definition in src/"),
            "class": ("`Gizmo`", "`Gizmo`: no definition in src/"),
            "member": ("`Widget::hide()`", "`Widget::hide()`: Widget has no member hide"),
            "scope": ("`Gizmo::show`", "`Gizmo::show`: no definition of Gizmo in src/"),
            "file": ("`part/gadget.h`", "`part/gadget.h`: no such file or folder"),
            "file as folder": ("`part/widget.h/`", "`part/widget.h/`: no such file or folder"),
            "folder": ("`src/other/`", "`src/other/`: no such file or folder"),
            "pattern": ("`src/part/*.qml`", "`src/part/*.qml`: no such file or folder"),
            "function": ("`closeLink()`", "`closeLink()`: not found in src/ or the CMake files"),
            "test": ("`part-checks`", "`part-checks`: not found in src/ or the CMake files"),
            "URL scheme": ("`tavro://`", "`tavro://`: no such URL scheme in src/"),
            "standard name": ("`std::shared_ptr`", "`std::shared_ptr`: not used in src/"),
        }
        for name, (missing, message) in cases.items():
            with self.subTest(name):
                status, output = self.check(f"# Parts\n\n{PRESENT}.\n\nThen {missing} on line five.\n")
                self.assertNotEqual(status, 0, output)
                self.assertIn(f"ARCHITECTURE.md:5: {message}", output)
                self.assertIn("1 of 18 names of ARCHITECTURE.md not in the sources", output)


if __name__ == "__main__":
    unittest.main()
