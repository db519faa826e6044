"""The build's compile commands (compile_commands.json), as the build's
checks read them: each entry with its command split into arguments, and the
object it writes."""
import json
import shlex
from pathlib import Path


def entries(build_dir: Path) -> list[dict]:
    return json.loads((build_dir / "compile_commands.json").read_text(encoding="utf-8"))


def arguments(entry: dict) -> list[str]:
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def output_of(args: list[str]) -> str | None:
    for i, option in enumerate(args[:-1]):
        if option == "-o":
            return args[i + 1]
    return None
