// The folder order on Windows: the system's own comparison of the names as it holds them,
// in UTF-16 with case ignored through its case table, which is the order NTFS keeps.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "merovane/platform/ansi_text.h"
#include "merovane/platform/photo_names.h"

namespace merovane {
namespace {

int Compare(const std::wstring& a, const std::wstring& b, BOOL ignoreCase) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), ignoreCase) -
         CSTR_EQUAL;
}

// Names equal but for case (possible where a folder is case-sensitive) go by their units,
// then by their bytes, so the order is total.
bool ComesBefore(const std::wstring& wideA, const std::string& a, const std::wstring& wideB,
                 const std::string& b) {
  int order = Compare(wideA, wideB, TRUE);
  if (order == 0) order = Compare(wideA, wideB, FALSE);
  return order != 0 ? order < 0 : a < b;
}

}  // namespace

bool ComesBeforeInFolderOrder(std::string_view a, std::string_view b) {
  return ComesBefore(Widen(a), std::string(a), Widen(b), std::string(b));
}

void SortInFolderOrder(std::vector<std::string>& names) {
  // Each name widened once, not at each of the sort's comparisons.
  std::vector<std::pair<std::wstring, std::string>> entries;
  entries.reserve(names.size());
  for (std::string& name : names) entries.emplace_back(Widen(name), std::move(name));
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
    return ComesBefore(x.first, x.second, y.first, y.second);
  });
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(entries[i].second);
}

}  // namespace merovane
