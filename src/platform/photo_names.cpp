#include "merovane/platform/photo_names.h"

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

}  // namespace merovane
