"""The small tree of remote files that a stand-in whose files live on disk
(Box, Dropbox) starts with when a person runs it: scripts/cloud-mocks.sh
sets LANTREL_MOCK_SEED=1. A folder "Projects" and a file "Welcome.txt" are
written into the service's folder of remote files, only while that folder
holds nothing: a second run on the same folder keeps what is there, and a
test that starts a stand-in itself starts empty."""

import os


def seed_folder(folder, service):
    if os.environ.get("LANTREL_MOCK_SEED") != "1":
        return
    folder.mkdir(parents=True, exist_ok=True)
    if any(folder.iterdir()):
        return
    (folder / "Projects").mkdir()
    (folder / "Welcome.txt").write_text("Welcome to the %s stand-in: these files live in %s.\n" % (service, folder))
