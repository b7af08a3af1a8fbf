#include "merovane/platform/photo_names.h"

#include <algorithm>

namespace merovane {
namespace {

unsigned char FoldedToUpper(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

}  // namespace

bool IsPhotoName(std::string_view name) {
  if (name.size() < 5 || name.front() == '.') return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 32) return false;
  }
  const std::string_view extension = name.substr(name.size() - 4);
  return extension[0] == '.' && FoldedToUpper(extension[1]) == 'J' &&
         FoldedToUpper(extension[2]) == 'P' && FoldedToUpper(extension[3]) == 'G';
}

bool ComesBeforeInFolderOrder(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;  // camera names share long prefixes: skip them unfolded
    const unsigned char x = FoldedToUpper(a[i]);
    const unsigned char y = FoldedToUpper(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // same but for case: plain bytes, so the order is total
}

void SortInFolderOrder(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return ComesBeforeInFolderOrder(a, b);
  });
}

}  // namespace merovane
