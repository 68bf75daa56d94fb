#!/usr/bin/env python3
"""Checks the manual that Help Manual shows: every page is listed in contents.txt and
has a title, every link reaches a page and an anchor that exist, every picture exists,
and every picture in images/ is shown somewhere. Prints "manual: ok" when all hold.

Usage: check_manual.py MANUAL_DIR
"""
import html.parser
import os
import sys
import urllib.parse


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.anchors, self.links, self.images, self.title = set(), [], [], ""
        self._in_title = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for key in ("name", "id"):
            if key in attrs and (tag == "a" or key == "id"):
                self.anchors.add(attrs[key])
        if tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
        if tag == "img":
            self.images.append(attrs.get("src", ""))
        self._in_title = tag == "title"

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False

    def handle_data(self, data):
        if self._in_title:
            self.title += data


def main(root):
    problems = []
    contents = [line.strip() for line in open(os.path.join(root, "contents.txt"), encoding="utf-8") if line.strip()]
    files = sorted(name for name in os.listdir(root) if name.endswith(".html"))
    for name in sorted(set(files) - set(contents)):
        problems.append(f"{name}: not listed in contents.txt")
    for name in contents:
        if name not in files:
            problems.append(f"contents.txt: {name} does not exist")

    pages = {}
    for name in files:
        page = Page()
        page.feed(open(os.path.join(root, name), encoding="utf-8").read())
        pages[name] = page
        if not page.title.strip():
            problems.append(f"{name}: no <title>")

    shown = set()
    for name, page in pages.items():
        for href in page.links:
            target = urllib.parse.urlsplit(href)
            if target.scheme in ("http", "https", "mailto"):
                continue
            if target.scheme or target.netloc:
                problems.append(f"{name}: link {href} leaves the manual")
                continue
            file = target.path or name
            if file not in pages:
                problems.append(f"{name}: link {href}: no page {file}")
            elif target.fragment and target.fragment not in pages[file].anchors:
                problems.append(f"{name}: link {href}: no anchor {target.fragment} in {file}")
        for src in page.images:
            path = os.path.normpath(os.path.join(root, src))
            shown.add(path)
            if not src or not os.path.isfile(path):
                problems.append(f"{name}: picture {src!r} does not exist")

    images = os.path.join(root, "images")
    for picture in sorted(os.listdir(images)) if os.path.isdir(images) else []:
        if os.path.normpath(os.path.join(images, picture)) not in shown:
            problems.append(f"images/{picture}: shown on no page")

    for problem in problems:
        print(problem)
    print("manual: ok" if not problems else f"manual: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
