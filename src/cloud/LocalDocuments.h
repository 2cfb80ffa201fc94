#pragma once

// What the screens that list the Documents folder share: which files are
// the web download store (never offered as documents), how many bytes a
// folder holds, the size text in MB, and whether a path really lies inside
// the Documents folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localdocuments {

// "Download.sqlite" (the download store) and the files SQLite keeps beside
// it while it is open ("-wal", "-shm", "-journal"): none of them is a
// document, and deleting or uploading one could lose download records.
bool isDownloadStoreFile(std::string_view name);

// The bytes below a folder. Symbolic links count as the links themselves
// and are never followed, so a link that leads back up ends the walk.
float sizeBelow(const std::filesystem::path& folder);

// The first four characters of a number printed with six decimals
// ("1.50", "0.00", "117."); a number of five or more whole digits keeps all
// of them ("12345"), so that no size reads ten times too small.
std::string fourCharacters(double value);

// The size text of a number of bytes in MB: "1.50MB", "0.00MB", "12345MB".
std::string sizeInMB(std::optional<double> bytes);

// The entries of a folder as the screens list them: folders (and links to
// folders) first, then the other entries but the download store, each group
// in name order or as the folder stores them; dangling links are left out,
// and a folder that cannot be listed gives nothing.
std::vector<std::string> documentsIn(const std::filesystem::path& folder, bool byName);

// "SIZE - N Items" of a folder, N its direct entries (hidden ones too), with
// the size text the screen made; nothing for anything but a folder.
std::optional<std::string> directoryInfo(const std::filesystem::path& folder, const std::string& sizeText);

// True when the path, with every link resolved, lies in the folder (or is
// the folder), also resolved.
bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace localdocuments
