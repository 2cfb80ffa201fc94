#include "CLSDebugPrint.h"

#include <unistd.h>

#include "platform/crash/SignalSafeIO.h"

void CLSDebugPrint(const char* text) noexcept { platform::crash::writeText(STDERR_FILENO, text); }
