"""The exception classes against orvelink.h's result enum, the one table of reasons."""

from __future__ import annotations

import re
from pathlib import Path
from typing import Dict

import orvelink
from orvelink import _library
from orvelink.errors import BY_CODE, ReaderError, error_class


def header_enum(path: Path) -> Dict[str, int]:
    body = re.search(r"typedef enum orvelink_result \{(.*?)\} orvelink_result;", path.read_text(), re.S)
    assert body, "no orvelink_result enum in %s" % path
    return {name: int(value) for name, value in re.findall(r"ORVELINK_(\w+) = (\d+)", body.group(1))}


def camel(text: str) -> str:
    return "".join(word[:1].upper() + word[1:] for word in re.split(r"[ -]", text))


def test_one_class_for_every_failure_of_the_header(header_path: Path) -> None:
    codes = header_enum(header_path)
    assert codes.pop("OK") == 0
    assert sorted(BY_CODE) == sorted(codes.values())
    for code, cls in BY_CODE.items():
        text = _library.result_text(code)
        # The class is named after the library's words, so a number moved in one place shows.
        expected = "OtherReaderError" if text == "Reader error" else camel(text)
        assert cls.__name__ == expected, (code, text)
        assert getattr(orvelink, cls.__name__) is cls


def test_unknown_value_is_a_plain_reader_error() -> None:
    assert _library.result_text(0) == ""
    assert _library.result_text(999) == "Reader error"
    assert error_class(999) is ReaderError

