#!/usr/bin/python3
"""Makes the data pack's ear cascades from the hand annotations:

    build_cascades.py WORK_DIR [--out data/pack/ears] [--build build]

1. export_starts.py: the library's own starting shapes for every annotated
   face (the built tools and data pack of --build are used);
2. train.py --side frontal -> efa.lbf (faces turned less than 15 degrees,
   with mirrored copies);
3. train.py --side profile -> efc.lbf (faces turned 15 degrees or more; the
   side with positive yaw is trained as the refiner runs it, mirrored).

Both files use the landmark list 10.1 to 10.10.  The options below are the
ones the shipped files were made with; the training is seeded, so the same
annotations, tools and pack give the same files.  Training prints the error
on the held-out faces per stage; evaluate.py measures the shipped pipeline.
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

# The tracker refines the ears in its working frame, where the face is 96
# pixels wide; the training crops are made at that scale.
COMMON = ["--norm-width", "96", "--crop", "240", "--trees", "6", "--depth", "4",
          "--scales", "0.6,0.45,0.35,0.28,0.22", "--ridge", "200", "--copies", "4", "--starts", "3",
          "--seed", "1"]
SIDES = {"efa.lbf": ["--side", "frontal"], "efc.lbf": ["--side", "profile"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work")
    parser.add_argument("--annotations", default=os.path.join(ROOT, "data", "ears", "annotations.jsonl"))
    parser.add_argument("--out", default=os.path.join(ROOT, "data", "pack", "ears"))
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    python = sys.executable
    build = os.path.abspath(args.build)
    subprocess.run([python, os.path.join(HERE, "export_starts.py"), args.annotations, args.work,
                    "--pack", os.path.join(build, "data"), "--bin", os.path.join(build, "apps"),
                    "--npm", os.path.join(build, "datapack", "npm")], check=True)
    os.makedirs(args.out, exist_ok=True)
    faces = os.path.join(args.work, "faces.jsonl")
    for name, side in SIDES.items():
        print("== %s" % name, flush=True)
        subprocess.run([python, os.path.join(HERE, "train.py"), faces, os.path.join(args.out, name)] + side + COMMON,
                       check=True)


if __name__ == "__main__":
    main()
