#!/usr/bin/env python3
"""The end-to-end tests' sound server reads what pactl says on a desktop in German, whose pactl says
"Latenz" for "Latency": its outputs and their latency are read, not an empty answer that lets every
wait on them pass at once.

Usage: pulse_daemon_test.py
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures"))
from checks import check, expect, report  # noqa: E402
from desktop_language import use_desktop_language  # noqa: E402
from tavik_pulse import PulseDaemon  # noqa: E402


def main():
    with tempfile.TemporaryDirectory(prefix="tavik-pulse-words-") as locales:
        check("the German locale is built", use_desktop_language(locales, "de_DE"))
        with PulseDaemon(dict(os.environ)) as pulse:
            holds = pulse.output_holds()
            expect("both outputs are read with their latency", sorted(holds), ["headset", "speakers"])
            check("the microphone's module is found", pulse.module_of_source("virtual_mic").isdigit())
    return report()


if __name__ == "__main__":
    sys.exit(main())
