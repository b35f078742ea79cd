"""The pytest plugin (entry point ``orvelink``): the same tests on the simulator or on a reader.

Fixtures:
  kt904r_sim   a Simulator with its default tag, or the tags of the test's
               ``@pytest.mark.kt904r_tags(spec, ...)`` (none: an empty field); skipped, saying
               why, when --kt904r-device names a real reader.
  reader       an open Reader on kt904r_sim, or on the --kt904r-device.

A failing test's report carries a section "kt904r exchanges": every operation the test ran on
any Reader, its sent and received lines as the console shows them (keys are never in them).
"""

from __future__ import annotations

import logging
from typing import Any, Callable, Dict, Generator, List, Optional, Tuple, TypeVar, cast

import pytest

from .reader import Reader, exchange_log
from .sim import Simulator

DEVICE_OPTION = "--kt904r-device"
_F = TypeVar("_F", bound=Callable[..., Any])
# pytest's hookimpl is untyped; these say what it gives back: the function itself.
_wrapper_first = cast(Callable[[_F], _F], pytest.hookimpl(hookwrapper=True, tryfirst=True))
_wrapper = cast(Callable[[_F], _F], pytest.hookimpl(hookwrapper=True))
_EXCHANGES = "kt904r exchanges"


def pytest_addoption(parser: Any) -> None:
    group = parser.getgroup("orvelink", "KT-904R reader")
    group.addoption(DEVICE_OPTION, metavar="PATH", default=None,
                    help="run on the reader at this device (a path or COMn) instead of the simulator; "
                         "tests that need kt904r_sim are skipped")


def pytest_configure(config: Any) -> None:
    config.addinivalue_line("markers", "kt904r_tags(*specs): the tags in this test's simulator's field, "
                                       "in kt904r-sim's tag syntax (ID[:key=K][:sN=K][:bN=DATA]); none: an empty field")
    config.pluginmanager.register(_ExchangeRecorder(), "orvelink-exchanges")


def device_option(config: Any) -> Optional[str]:
    """The real reader's device that --kt904r-device named, or None for the simulator."""
    value: Optional[str] = config.getoption(DEVICE_OPTION)
    return value


@pytest.fixture
def kt904r_sim(request: Any) -> Generator[Simulator, None, None]:
    """kt904r-sim for this test, stopped after it."""
    device = device_option(request.config)
    if device is not None:
        pytest.skip("needs the simulator: %s %s runs on a real reader" % (DEVICE_OPTION, device))
    marker = request.node.get_closest_marker("kt904r_tags")
    tags = None if marker is None else list(marker.args)
    with Simulator(tags) as sim:
        yield sim


@pytest.fixture
def reader(request: Any) -> Generator[Reader, None, None]:
    """An open Reader: on the --kt904r-device when given, else on kt904r_sim."""
    device = device_option(request.config)
    if device is not None and request.node.get_closest_marker("kt904r_tags") is not None:
        pytest.skip("needs the simulator's tags (kt904r_tags): %s %s runs on a real reader" % (DEVICE_OPTION, device))
    if device is None:
        device = request.getfixturevalue("kt904r_sim").device
    with Reader(device) as opened:
        yield opened


class _Collector(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.DEBUG)
        self.exchanges: List[Tuple[str, str, str]] = []

    def emit(self, record: logging.LogRecord) -> None:
        fields: Dict[str, Any] = record.__dict__
        self.exchanges.append((str(fields.get("orvelink_device", "?")), str(fields.get("orvelink_sent", "")),
                               str(fields.get("orvelink_received", ""))))

    def text(self) -> str:
        """Each exchange as the console's two lines, under its reader's device."""
        lines: List[str] = []
        device = None
        for on, sent, received in self.exchanges:
            if on != device:
                device = on
                lines.append(on)
            lines += ["  > " + sent, "  < " + received]
        return "\n".join(lines)


class _ExchangeRecorder:
    """Collects the exchange records of one test, setup to teardown, and puts them into the
    report of each phase that failed."""

    def __init__(self) -> None:
        self._collector: Optional[_Collector] = None
        self._saved = (logging.NOTSET, True)

    @_wrapper_first
    def pytest_runtest_protocol(self, item: Any, nextitem: Any) -> Generator[None, None, None]:
        collector = _Collector()
        self._collector = collector
        self._saved = (exchange_log.level, exchange_log.propagate)
        exchange_log.addHandler(collector)
        exchange_log.setLevel(logging.DEBUG)
        exchange_log.propagate = False  # the section below shows them, not "Captured log" too
        try:
            yield
        finally:
            exchange_log.removeHandler(collector)
            exchange_log.setLevel(self._saved[0])
            exchange_log.propagate = self._saved[1]
            self._collector = None

    @_wrapper
    def pytest_runtest_makereport(self, item: Any, call: Any) -> Generator[None, Any, None]:
        outcome = yield
        report = outcome.get_result()
        if report.failed and self._collector is not None and self._collector.exchanges:
            report.sections.append((_EXCHANGES, self._collector.text()))
