"""Holds docs/decisions.md's index to its sections: every section (a `## ` heading after the
index) has one line in the index that links to it, and every link of the index names a section.
A section added without its line, or a title changed without the index, fails here.

Usage: decisions_index.py [decisions.md]   (prints one line a fault, status 1 when there is one)
"""
import os
import re
import sys

INDEX = "Index of the decisions that stand"


def anchor(title):
    """The anchor a Markdown reader (GitHub's) gives a heading: lower case ("İ" a dotted "i̇"),
    punctuation other than hyphens and underscores dropped, each space a hyphen."""
    text = title.strip().lower()
    text = re.sub(r"[^\w\- \u0300-\u036f]", "", text)
    return text.replace(" ", "-")


def check(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    faults = []
    in_block = False
    index_at = None
    sections = {}  # anchor -> line number
    links = []  # (anchor, line number)
    for n, line in enumerate(lines, 1):
        if re.match(r"^(```|~~~)", line):
            in_block = not in_block
            continue
        if in_block:
            continue
        if line.startswith("## "):
            title = line[3:]
            if title.strip() == INDEX:
                index_at = n
                continue
            if index_at is None:
                continue
            a = anchor(title)
            if a in sections:
                faults.append(f"{path}:{n}: a second section titled like line {sections[a]}: {title}")
            sections.setdefault(a, n)
            continue
        if index_at is not None and not sections:
            for m in re.finditer(r"\]\(#([^)]+)\)", line):
                links.append((m.group(1), n))
    if index_at is None:
        return [f"{path}: no section \"{INDEX}\""]
    seen = {}
    for a, n in links:
        if a in seen:
            faults.append(f"{path}:{n}: the index links #{a} again (line {seen[a]})")
        seen.setdefault(a, n)
        if a not in sections:
            faults.append(f"{path}:{n}: the index links #{a}, which no section is")
    for a, n in sections.items():
        if a not in seen:
            faults.append(f"{path}:{n}: the section is not in the index: {lines[n - 1][3:]}")
    return faults


def main(argv):
    path = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "docs", "decisions.md")
    faults = check(path)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
