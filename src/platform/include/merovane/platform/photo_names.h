#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace merovane {

// A name the show takes: ends in ".jpg" in any case, is not hidden (no leading "."),
// and holds no control character, which could not stand on one line of the show file.
bool IsPhotoName(std::string_view name);

// The order NTFS keeps a folder's names in, so the same folder lists the same way on every
// host: the names' UTF-16 code units compared after upper-casing each unit (é counts as É),
// with no natural numbers (img_10 before IMG_2). Names equal but for case come in the
// order of their characters' codes (A.jpg before a.jpg). On Windows the names are in the ANSI
// code page and the system compares them; elsewhere they are UTF-8, upper-cased through
// the C library's Unicode tables, and a name that is not valid UTF-8 comes after all the
// valid ones, its bytes compared with ASCII letters folded to upper case.
bool ComesBeforeInFolderOrder(std::string_view a, std::string_view b);
void SortInFolderOrder(std::vector<std::string>& names);

}  // namespace merovane
