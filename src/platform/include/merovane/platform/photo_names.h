#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace merovane {

// A name the show takes: ends in ".jpg" in any case, is not hidden (no leading "."),
// and holds no control character, which could not stand on one line of the show file.
bool IsPhotoName(std::string_view name);

// The order NTFS keeps names in: bytes compared with ASCII letters folded to upper case,
// ties broken by the plain bytes, so the same folder lists the same way on every host.
bool ComesBeforeInFolderOrder(std::string_view a, std::string_view b);
void SortInFolderOrder(std::vector<std::string>& names);

}  // namespace merovane
