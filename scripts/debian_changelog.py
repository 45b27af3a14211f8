#!/usr/bin/env python3
"""Writes CHANGELOG.md as a Debian changelog, the form dpkg-parsechangelog and lintian read.

    debian_changelog.py CHANGELOG.md SOURCE "NAME <ADDRESS>" EPOCH

Each "## VERSION - DATE" section becomes one entry, newest first as in the file: its
paragraphs and each "### Heading" with its bullets become the entry's items, wrapped to fit
80 columns. An entry whose date is "unreleased" is for the UNRELEASED distribution and is
dated EPOCH (seconds since 1970: the time of the commit packaged); a released one is for
unstable, dated noon UTC of its day.
"""
import datetime
import re
import sys
import textwrap

WIDTH = 78


def sections(text):
    """(version, date, [lines]) for every "## VERSION - DATE" section."""
    found = []
    for line in text.splitlines():
        heading = re.match(r"^## (\S+) - (\S+)\s*$", line)
        if heading:
            found.append((heading.group(1), heading.group(2), []))
        elif line.startswith("## "):
            raise ValueError(f"a version heading is '## VERSION - DATE': {line}")
        elif found:
            found[-1][2].append(line)
    return found


def blocks(lines):
    """The items of one section: ("text", words) paragraphs, ("heading", words) and
    ("bullet", words), a bullet's continuation lines joined to it."""
    items = []
    for line in lines:
        stripped = line.strip()
        if not stripped:
            items.append(None)
        elif line.startswith("### "):
            items.append(("heading", line[4:].strip()))
        elif line.startswith("- "):
            items.append(("bullet", line[2:].strip()))
        elif items and items[-1] is not None:
            kind, words = items[-1]
            items[-1] = (kind, words + " " + stripped)
        else:
            items.append(("text", stripped))
    return [item for item in items if item is not None]


def wrap(text, first, rest):
    return textwrap.fill(text, WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False)


def entry(source, version, date, lines, maintainer, epoch):
    if date == "unreleased":
        distribution = "UNRELEASED"
        when = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    else:
        distribution = "unstable"
        when = datetime.datetime.strptime(date, "%Y-%m-%d").replace(
            hour=12, tzinfo=datetime.timezone.utc)
    body = []
    for kind, words in blocks(lines):
        if kind == "bullet":
            body.append(wrap(words, "    - ", "      "))
        else:
            body.append(wrap(words + (":" if kind == "heading" else ""), "  * ", "    "))
    stamp = when.strftime("%a, %d %b %Y %H:%M:%S +0000")
    return (f"{source} ({version}) {distribution}; urgency=medium\n\n" + "\n".join(body) +
            f"\n\n -- {maintainer}  {stamp}\n")


def main():
    changelog, source, maintainer, epoch = sys.argv[1:5]
    with open(changelog, encoding="utf-8") as f:
        found = sections(f.read())
    if not found:
        sys.exit(f"{changelog}: no '## VERSION - DATE' section")
    sys.stdout.write("\n".join(entry(source, version, date, lines, maintainer, int(epoch))
                               for version, date, lines in found))


if __name__ == "__main__":
    main()
