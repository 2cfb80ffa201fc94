#pragma once

// What CLSContextInitialize gathers before any crash, each collector
// filling its own part of the read-only context (strings copied into the
// arena):
// - device: model (the firmware's product name, else the machine), machine
//   and kernel release (uname), locale (LANG without codeset), system
//   version (os-release VERSION_ID), platform "Linux" with code 5 (LINUX),
//   online cores, the application home as the data volume, the
//   advertising values of the configuration and the installation UUID;
//   no device or vendor identifier exists here;
// - process: pid, parent pid, both names (/proc/<pid>/comm, "unknown" when
//   unreadable), whether a debugger is attached;
// - executable: /proc/self/exe, its executable segment and build-id, the
//   main bundle's identifier ("/" turned into "_"), versions and name, and
//   from the file itself one slice named after its machine type with the
//   file's build-id, the oldest kernel of its ABI note as the minimum
//   system version and the C library it was built against as the SDK.

#include <string>

#include "CLSContext.h"

void CLSCollectDevice(CLSReadOnlyContext& context, const CLSContextConfiguration& configuration);
void CLSCollectProcess(CLSReadOnlyContext& context);
void CLSCollectExecutable(CLSReadOnlyContext& context);

// The system version the device collector reports ("12" on Debian 12).
std::string CLSSystemVersion();

// Start time or the context queue: replaces the external process list.
void CLSProcessListCollect();
