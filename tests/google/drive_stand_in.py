"""The Drive of the Google stand-in alone, as a service module for the API
service's tests (tests/mocks/google_drive.py has the Drive itself)."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "mocks"))

import google_drive  # noqa: E402

SETTINGS = {"Google": {"APIsHost": "{host}"}}


def register(server):
    google_drive.register_drive(server)
