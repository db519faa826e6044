"""The build's compile commands (compile_commands.json), as the build's
checks read them: each entry with its command split into arguments, the
object it writes, and the same command checking another file."""
import json
import shlex
from pathlib import Path


def entries(build_dir: Path) -> list[dict]:
    return json.loads((build_dir / "compile_commands.json").read_text(encoding="utf-8"))


def own_entries(source_dir: Path, build_dir: Path):
    """(path below the source folder, entry) for each of our own sources:
    neither generated in the build tree nor under third_party/."""
    for entry in entries(build_dir):
        file = Path(entry["directory"], entry["file"]).resolve()
        try:
            rel = file.relative_to(source_dir).as_posix()
        except ValueError:
            continue  # generated in the build tree
        if rel.startswith("third_party/"):
            continue
        yield rel, entry


def arguments(entry: dict) -> list[str]:
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def output_of(args: list[str]) -> str | None:
    for i, option in enumerate(args[:-1]):
        if option == "-o":
            return args[i + 1]
    return None


def syntax_only(args: list[str], source: Path, drop: tuple[str, ...] = ()) -> list[str]:
    """The command checking `source` only: no object, no dependency file,
    and none of the options in `drop`. (CMake's commands name their source
    after -c.)"""
    out, skip = [], False
    for option in args:
        if skip:
            skip = False
            continue
        if option in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if option in ("-MD", "-MMD") or option in drop:
            continue
        out.append(option)
    return out + ["-fsyntax-only", str(source)]
