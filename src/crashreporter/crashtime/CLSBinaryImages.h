#pragma once

// The context's list of loaded images, sorted by address (an image at an
// address already listed goes after it). Images are never removed.
//
// CLSBinaryImagesStart (a collector) lists every loaded image and then
// looks for new ones on the context queue every few seconds: the loader's
// count of loads moving is the sign. CLSBinaryImagesRefresh looks at once
// (after a dlopen, say). Nodes are heap blocks changed only on the context
// queue; the crash record reads them through the kernel.

#include <cstdint>
#include <map>
#include <string>

void CLSBinaryImagesStart();
void CLSBinaryImagesRefresh();

// Image build-id (lower-case hex) -> address of its executable segment.
std::map<std::string, std::uint64_t> CLSBinaryImageUUIDMap();

// How often the context queue looks for new images.
inline constexpr double kCLSBinaryImageCheckSeconds = 3.0;
