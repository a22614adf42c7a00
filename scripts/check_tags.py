#!/usr/bin/env python3
"""Holds the thread tags of the plugin's internal headers to their checks.

A declaration tagged [main] (in the comment block just above it, or in a comment on its own line)
must have definitions that start with TAG_MAIN_THREAD(); one tagged [receive] or [sysex] with
TAG_PLATFORM_THREAD(). A tag that names a function nowhere defined, or a definition that lacks its
check, is reported. Exits 1 on any finding.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# The plugin's layers, bottom up; a folder that does not exist yet is skipped.
LAYERS = ["plugin", "midi", "io", "thru", "ump", "smf", "registration"]
CHECK = {"main": "TAG_MAIN_THREAD()", "receive": "TAG_PLATFORM_THREAD()",
         "sysex": "TAG_PLATFORM_THREAD()"}
THREAD_TAG = re.compile(r"\[(main|receive|sysex|any)\]")
# The name a declaration declares: the identifier (or ~identifier) just before the first '('.
DECL_NAME = re.compile(r"(~?[A-Za-z_]\w*)\s*\($")
SKIP_START = ("#", "return", "static_assert", "typedef", "using", "struct", "class", "enum",
              "namespace", "}", "{", "public:", "private:", "protected:", "template", "constexpr")


def sources():
    for layer in LAYERS:
        folder = ROOT / layer
        if folder.is_dir():
            yield from sorted(folder.glob("*.h"))
            yield from sorted(folder.glob("*.cpp"))


def balanced_call(text):
    """True when text, from a name's '(' on, closes its parentheses before the body's '{'."""
    depth = 0
    for k, ch in enumerate(text):
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth == 0:
                rest = text[k + 1:].strip()
                return bool(re.fullmatch(r"(const|noexcept|override|\s|:.*)*\{?;?", rest))
    return False


def statements(path):
    """(first line number, code, trailing comment text, comment block above) of each statement
    outside function bodies; the bodies themselves are skipped."""
    lines = path.read_text().split("\n")
    comment, pending, start, trailing = [], "", 0, ""
    body_depth = 0  # > 0 inside a function body
    after_statement = False  # a comment after a statement starts a block of its own
    for number, raw in enumerate(lines, 1):
        code, _, tail = raw.partition("//")
        if body_depth:
            body_depth += code.count("{") - code.count("}")
            continue
        line = raw.strip()
        if not pending and line.startswith("//"):
            if after_statement:
                comment, after_statement = [], False
            comment.append(line)
            continue
        if not line:
            comment, pending = [], ""
            continue
        if line.startswith("#"):
            continue
        if not pending:
            start, trailing = number, ""
        pending += " " + code.strip()
        trailing += " " + tail
        ends = re.search(r"[;{}]\s*$", code.strip())
        if not ends:
            continue
        text = re.sub(r"^template\s*<[^>]*>\s*", "", pending.strip())
        text = re.sub(r"__attribute__\(\(.*?\)\)\)?\s*", "", text)
        text = re.sub(r'^extern\s+"C"\s*', "", text)
        pending = ""
        after_statement = True
        opened = text.count("{") - text.count("}")
        is_function = "(" in text and balanced_call(text[text.index("("):])
        yield start, text, trailing, list(comment)
        if opened > 0 and is_function:
            body_depth = opened


def tagged_declarations(header):
    """(name, thread, line) for each declaration of a function in a header with a thread tag."""
    for number, text, trailing, comment in statements(header):
        if "(" not in text or text.startswith(("static_assert", "typedef", "using", "return")):
            continue
        head = text.split("(", 1)[0]
        if "=" in head:
            continue
        match = re.search(r"(~?[A-Za-z_]\w*)\s*$", head)
        if not match or match.group(1) in ("operator", "if", "for", "while", "switch"):
            continue
        tags = THREAD_TAG.findall(" ".join(comment) + " " + trailing)
        if tags:
            yield match.group(1), tags[0], number


def definitions(name, files):
    """(file, line number, first statement of the body) of each definition of name."""
    plain = name.lstrip("~")
    tilde = "~" if name.startswith("~") else ""
    pattern = re.compile(r"(?:^|[\s*&:])(?:\w+::)?" + tilde + re.escape(plain) + r"\s*\(")
    for path in files:
        lines = path.read_text().split("\n")
        for i, raw in enumerate(lines):
            code = re.sub(r'^extern\s+"C"\s*__attribute__\(\(.*?\)\)\)\s*', "", raw.split("//")[0])
            if code.lstrip().startswith(("#", "return", "if ", "for ", "while ", "else")):
                continue
            if len(code) - len(code.lstrip()) > 2:
                continue
            match = pattern.search(code)
            if not match or "=" in code[:match.start()] or "(" in code[:match.start()]:
                continue
            j, text = i, code
            while not re.search(r"[;{}]\s*$", text.strip()) and j + 1 < len(lines) and j - i < 6:
                j += 1
                text += " " + lines[j].split("//")[0].strip()
            text = text.strip()
            at = text.index("(", match.start())
            if not text.endswith("{") or not balanced_call(text[at:]):
                continue
            body = next((l.strip() for l in lines[j + 1:] if l.strip()), "")
            yield path, i + 1, body


def main():
    files = list(sources())
    headers = [f for f in files if f.suffix == ".h"]
    findings = []
    for header in headers:
        for name, thread, line in tagged_declarations(header):
            if thread == "any":
                continue
            check = CHECK[thread]
            found = list(definitions(name, files))
            where = f"{header.relative_to(ROOT)}:{line} {name} [{thread}]"
            if not found:
                findings.append(f"{where}: no definition found")
            for path, at, body in found:
                if not body.startswith(check):
                    findings.append(f"{where}: {path.relative_to(ROOT)}:{at} does not start with "
                                    f"{check}")
    for finding in findings:
        print(finding)
    if findings:
        print(f"thread tags: {len(findings)} finding(s)")
        return 1
    print("thread tags: every tagged definition checks its thread")
    return 0


if __name__ == "__main__":
    sys.exit(main())
