#!/usr/bin/env python3
"""Holds ARCHITECTURE.md to the tree, for what can be checked mechanically.

- Every file or folder path the guide names in backticks exists (a bare file name somewhere in
  the tree, a pf/ header under platform/include/); every script a command in it runs exists.
- Every function, type or other code name it gives in backticks occurs in the sources.
- The include rule it states: the layers of its diagram, top to bottom, each include only
  themselves and the layers below, but for the one way up it names (io/client_io.h, from the
  midi/ files it names, which include nothing else of io/); only the seams plugin/sys_*.h include
  the platform's headers. Every folder the plugin is built from is in the diagram (a layer the
  diagram names that does not exist yet is skipped).
Exits 1 on any finding.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
GUIDE = ROOT / "ARCHITECTURE.md"
SOURCE_DIRS = ["plugin", "midi", "io", "thru", "ump", "smf", "registration", "platform", "host",
               "tests", "bench", "soak", "fuzz", "tools", "scripts", "cmake"]
SOURCE_SUFFIXES = {".h", ".cpp", ".sh", ".py", ".txt", ".cmake", ".map", ".apple"}
FILE_SUFFIXES = (".h", ".cpp", ".sh", ".py", ".md", ".txt", ".cmake", ".map", ".json")
# Words in backticks that are not names of the code: values, script text, placeholders.
CODE_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*(<[^>]*>)?(\(.*\))?$")


def all_files():
    for d in SOURCE_DIRS:
        base = ROOT / d
        if base.is_dir():
            yield from (p for p in base.rglob("*") if p.is_file())
    yield from (p for p in ROOT.glob("*") if p.is_file())


def exists(path, names):
    candidates = [ROOT / path, ROOT / "platform" / "include" / path, ROOT / "plugin" / path,
                  ROOT / "platform" / path]
    if any(c.exists() for c in candidates):
        return True
    return "/" not in path.rstrip("/") and path in names


def code_text():
    text = []
    for p in all_files():
        if p.suffix in SOURCE_SUFFIXES or p.name == "CMakeLists.txt":
            try:
                text.append(p.read_text(errors="replace"))
            except OSError:
                pass
    return "\n".join(text)


def check_names(guide, findings):
    names = {p.name for p in all_files()}
    code = code_text()
    words = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", code))
    for token in re.findall(r"`([^`\n]+)`", guide):
        token = token.strip()
        if token.startswith("bash ") or token.startswith("ctest ") or " " in token:
            for part in token.split():
                if part.startswith("scripts/") and not (ROOT / part).exists():
                    findings.append(f"guide runs {part}, which does not exist")
            continue
        if "*" in token or token.startswith(("build/", "-")) or re.fullmatch(r"\d+/\d+", token):
            continue
        if token.endswith(FILE_SUFFIXES) or token.endswith("/") or "/" in token:
            path = token.split(":")[0]
            if not exists(path, names):
                findings.append(f"guide names {token}, which is not in the tree")
            continue
        if CODE_NAME.match(token) and re.search(r"[A-Z_]|\(", token):
            bare = re.split(r"[<(]", token)[0].split("::")[-1]
            if bare not in words:
                findings.append(f"guide names {token}, which occurs nowhere in the sources")


def layers_of(guide):
    """The layer folders of the guide's diagram, top first."""
    section = guide.split("## Layers of the plugin", 1)
    if len(section) < 2:
        return []
    block = section[1].split("```", 2)
    if len(block) < 3:
        return []
    return [m.group(1) for m in re.finditer(r"^(\w+)/\s", block[1], re.M)]


def built_folders():
    text = (ROOT / "cmake" / "plugin.cmake").read_text()
    return sorted(set(re.findall(r"\$\{CMAKE_SOURCE_DIR\}/(\w+)/\*\.cpp", text)))


def check_layers(guide, findings):
    layers = layers_of(guide)
    if not layers:
        findings.append("guide: no layer diagram under '## Layers of the plugin'")
        return
    for folder in built_folders():
        if folder not in layers:
            findings.append(f"the plugin is built from {folder}/, which the layer diagram lacks")
    rank = {name: len(layers) - i for i, name in enumerate(layers)}  # higher: further up
    # The one way up, as the guide names it.
    up_header = "io/client_io.h"
    up_users = set(re.findall(r"`(midi/\w+\.cpp)`[^`]*?(?=`|$)",
                              guide.split("One way up", 1)[-1].split("Check with", 1)[0]))
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    for layer in layers:
        folder = ROOT / layer
        if not folder.is_dir():
            continue
        for path in sorted(folder.glob("*.*")):
            rel = f"{layer}/{path.name}"
            for target in include.findall(path.read_text(errors="replace")):
                top = target.split("/")[0]
                if top == "pf" or "/" not in target:
                    if not re.match(r"plugin/sys_\w+\.h$", rel) and top == "pf":
                        findings.append(f"{rel} includes {target}: only the seams plugin/sys_*.h "
                                        "include the platform's headers")
                    continue
                if top not in rank:
                    findings.append(f"{rel} includes {target}, outside the plugin's layers")
                    continue
                if rank[top] <= rank[layer]:
                    continue
                if target == up_header and rel in up_users:
                    continue
                findings.append(f"{rel} includes {target}: {layer}/ is below {top}/")
    for user in up_users:
        path = ROOT / user
        if not path.exists():
            findings.append(f"guide names {user} as a user of {up_header}; it does not exist")
            continue
        others = [t for t in include.findall(path.read_text()) if t.startswith("io/")
                  and t != up_header]
        if others:
            findings.append(f"{user} includes {', '.join(others)}: of io/ only {up_header}")


def main():
    guide = GUIDE.read_text()
    findings = []
    check_names(guide, findings)
    check_layers(guide, findings)
    for finding in findings:
        print(finding)
    if findings:
        print(f"guide check: {len(findings)} finding(s)")
        return 1
    print("guide check: the guide's names exist and its include rule holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
