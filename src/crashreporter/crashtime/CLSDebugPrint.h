#pragma once

// The crash-time diagnostics: one write of a fixed text to standard error
// (a NULL text prints "(NULL)"). Async-signal-safe; texts are printed as
// they stand.

void CLSDebugPrint(const char* text) noexcept;
