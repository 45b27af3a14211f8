#!/usr/bin/env python3
"""scripts/check_layers.py on small trees of its own: an include that goes down the README's
layers passes; one that goes up or sideways fails, naming the file and the line; a folder the
drawing leaves out, or draws without its having one, fails too."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).resolve().parents[1] / "scripts" / "check_layers.py"

README = """# a project

## How a file becomes rows

```
layer 1   src/top/
layer 2   src/left/   src/right/     side by side
layer 3   src/base/                  what both use
```

## Another section

layer 1   src/elsewhere/   (outside the section: not a layer)
"""


def tree(root, files, readme=README):
    (root / "README.md").write_text(readme)
    for name in ("top", "left", "right", "base"):
        (root / "src" / name).mkdir(parents=True, exist_ok=True)
    for path, text in files.items():
        (root / "src" / path).write_text(text)


def run(root):
    done = subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True,
                          text=True, check=False)
    return done.returncode, done.stderr


class CheckLayers(unittest.TestCase):
    def test_includes_down_the_layers_pass(self):
        with tempfile.TemporaryDirectory() as d:
            root = pathlib.Path(d)
            tree(root, {
                "top/a.cpp": '#include "left/b.h"\n#include "base/d.h"\n#include "top/a.h"\n',
                "left/b.h": '#include <vector>\n#include "base/d.h"\n#include "kxpng.h"\n',
                "right/c.cpp": '#include "base/d.h"\n',
                "base/d.h": "#pragma once\n",
            })
            code, errors = run(root)
            self.assertEqual((code, errors), (0, ""))

    def test_an_include_up_or_sideways_fails_at_its_line(self):
        with tempfile.TemporaryDirectory() as d:
            root = pathlib.Path(d)
            tree(root, {
                "left/b.cpp": '#include "base/d.h"\n\n#include "right/c.h"\n',
                "base/d.h": '#pragma once\n  #  include "top/a.h"\n',
                "right/c.h": "#pragma once\n",
                "top/a.h": "#pragma once\n",
            })
            code, errors = run(root)
            self.assertEqual(code, 1)
            self.assertIn("src/left/b.cpp:3: includes right/c.h: left/ and right/ are siblings",
                          errors)
            self.assertIn("src/base/d.h:2: includes top/a.h: top/ (layer 1) lies above base/",
                          errors)
            self.assertEqual(len(errors.splitlines()), 2)

    def test_the_drawing_and_the_folders_are_one(self):
        with tempfile.TemporaryDirectory() as d:
            root = pathlib.Path(d)
            tree(root, {}, README.replace("layer 3   src/base/", "layer 3   src/gone/"))
            code, errors = run(root)
            self.assertEqual(code, 1)
            self.assertIn("src/base/ is in no layer of the README's drawing", errors)
            self.assertIn("src/gone/, in layer 3 of the README's drawing, does not exist", errors)
            self.assertNotIn("elsewhere", errors)


if __name__ == "__main__":
    unittest.main()
