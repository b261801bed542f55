#!/usr/bin/env python3
"""Writes examples/fox/: the glimpse `glimpse import` makes from a real model, the animated fox
of tests/data/third_party/gltf/Fox.glb (three animations: Survey, Walk, Run), with its licence.

    python3 examples/make_fox.py [--glimpse PATH/TO/glimpse]

The import is deterministic (fixed GUIDs and file names), so the output is the same on every
run. The program must be built first (default: build/glimpse).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MODEL = os.path.join(ROOT, "tests", "data", "third_party", "gltf", "Fox.glb")
LICENCES = ["LICENSE-CC0-1.0.txt", "LICENSE-CC-BY-4.0.txt"]
OUT = os.path.join(HERE, "fox")

NOTICE = """# The fox

`recipe_default.json` and `assets/` were made by `glimpse import` (through
`examples/make_fox.py`) from `Fox.glb`: model by PixelMannen (CC0-1.0), rigging and animation by
tomkranis (CC-BY-4.0), glTF conversion by @AsoboStudio and @scurest. The licence texts are
beside this file. The imported meshes, textures and animations are adaptations of that work
under the same licences.
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--glimpse", default=os.path.join(ROOT, "build", "glimpse"))
    args = parser.parse_args()
    run = subprocess.run([args.glimpse, "import", MODEL, "--out", OUT, "--name", "Fox", "--compress", "--force"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("glimpse import failed (%d): %s%s" % (run.returncode, run.stderr, run.stdout))
    report = json.loads(run.stdout)
    for name in LICENCES:
        shutil.copyfile(os.path.join(os.path.dirname(MODEL), name), os.path.join(OUT, name))
    with open(os.path.join(OUT, "NOTICE.md"), "w") as f:
        f.write(NOTICE)
    print("wrote %s: %s" % (os.path.relpath(OUT, ROOT), json.dumps(report["counts"])))
    for entry in report["log"]:
        print("  %s: %s" % (entry["level"], entry["message"]))


if __name__ == "__main__":
    main()
