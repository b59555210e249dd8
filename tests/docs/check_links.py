#!/usr/bin/env python3
"""Checks every relative link of README.md, CHANGELOG.md and docs/*.md: the file it names
exists and, for a link with #anchor into a Markdown page, that page has a heading of that
anchor (the anchors GitHub makes: lower case, punctuation dropped, blanks as hyphens).

    check_links.py ROOT

Prints each broken link as FILE:LINE: TARGET (the reason) and exits 1 when there is one."""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose_lines(text):
    """(number, line) of the lines outside fenced code, with inline code taken out."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"`[^`]*`", "", line)


def anchor(heading):
    slug = heading.strip().lower()
    slug = re.sub(r"[^\w\- ]", "", slug)
    return slug.replace(" ", "-")


def anchors(page):
    found = set()
    fenced = False
    for line in page.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced and (match := re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)):
            slug = anchor(match.group(1))
            number = 1
            unique = slug
            while unique in found:  # repeated headings get -1, -2, ...
                unique = f"{slug}-{number}"
                number += 1
            found.add(unique)
    return found


def broken_links(root):
    pages = [root / "README.md", root / "CHANGELOG.md", *sorted((root / "docs").glob("*.md"))]
    for page in pages:
        if not page.exists():
            yield f"{page.relative_to(root)}: the page itself is missing"
            continue
        for number, line in prose_lines(page.read_text(encoding="utf-8")):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # https:, mailto:, ...
                    continue
                where = f"{page.relative_to(root)}:{number}: {target}"
                path, _, fragment = target.partition("#")
                named = (page.parent / path).resolve() if path else page
                if not named.exists():
                    yield f"{where} (no such file)"
                elif fragment and named.suffix == ".md" and fragment not in anchors(named):
                    yield f"{where} (no heading #{fragment} in {named.name})"


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    broken = list(broken_links(root))
    for line in broken:
        print(line)
    if broken:
        print(f"{len(broken)} broken links")
        return 1
    print("every relative link resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main())
