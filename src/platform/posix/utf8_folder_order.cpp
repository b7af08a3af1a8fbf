// The folder order where names are UTF-8 bytes: NTFS's order worked out from the names as
// Windows would hold them, in UTF-16 and upper-cased one code unit at a time.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovane/platform/letter_case.h"
#include "merovane/platform/photo_names.h"

namespace merovane {
namespace {

unsigned char Byte(char c) {
  return static_cast<unsigned char>(c);
}

unsigned char FoldedAscii(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// The character of valid UTF-8 starting at `at` and its length, or 0 for bytes that are
// not UTF-8 (overlong forms and surrogates included).
inline std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& c) {
  const unsigned char lead = Byte(text[at]);
  std::size_t length = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
    c = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = Byte(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

bool IsUtf8(std::string_view name) {
  char32_t c = 0;
  for (std::size_t at = 0; at < name.size();) {
    if (Byte(name[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = DecodeUtf8(name, at, c);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// A character's place among UTF-16 code units: one beyond 16 bits is a surrogate pair,
// whose first unit comes after U+D7FF and before U+E000.
std::uint32_t UnitOrder(char32_t c) {
  return c < 0xE000 || c > 0xFFFF ? c : c + 0x110000;
}

// Where names may differ in characters beyond ASCII, and so in their lengths in bytes.
int CompareCharacters(std::string_view a, std::size_t i, std::string_view b, std::size_t j) {
  while (i < a.size() && j < b.size()) {
    char32_t cx = Byte(a[i]);
    char32_t cy = Byte(b[j]);
    i += std::max<std::size_t>(DecodeUtf8(a, i, cx), 1);  // the names are UTF-8: always moves on
    j += std::max<std::size_t>(DecodeUtf8(b, j, cy), 1);
    if (cx == cy) continue;
    const std::uint32_t orderX = UnitOrder(UpperCase(cx));
    const std::uint32_t orderY = UnitOrder(UpperCase(cy));
    if (orderX != orderY) return orderX < orderY ? -1 : 1;
  }
  return static_cast<int>(i < a.size()) - static_cast<int>(j < b.size());
}

constexpr int kBeyondAscii = 2;

// Negative, 0 or positive as `a` comes before, with or after `b`, case aside, judged from
// byte `at` on by the bytes alone; or kBeyondAscii with `at` at the first difference that
// is not in ASCII. Camera names are ASCII and share long prefixes: this is the sort's loop.
inline int CompareAscii(std::string_view a, std::string_view b, std::size_t& at) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = at; i < common; ++i) {
    const unsigned char x = Byte(a[i]);
    const unsigned char y = Byte(b[i]);
    if (x == y) continue;
    if ((x | y) >= 0x80) {
      at = i;
      return kBeyondAscii;
    }
    const unsigned char upperX = FoldedAscii(x);
    const unsigned char upperY = FoldedAscii(y);
    if (upperX != upperY) return upperX < upperY ? -1 : 1;
  }
  return static_cast<int>(a.size() > common) - static_cast<int>(b.size() > common);
}

// The rest of the comparison once CompareAscii has found a difference beyond ASCII at `at`.
int CompareUtf8From(std::string_view a, std::string_view b, std::size_t at) {
  for (;;) {
    // The bytes before are equal or ASCII: the characters holding the difference start
    // together, at its lead byte.
    while (at > 0 && (Byte(a[at]) & 0xC0) == 0x80) --at;
    char32_t cx = 0;
    char32_t cy = 0;
    const std::size_t lengthX = std::max<std::size_t>(DecodeUtf8(a, at, cx), 1);
    const std::size_t lengthY = std::max<std::size_t>(DecodeUtf8(b, at, cy), 1);
    const std::uint32_t orderX = UnitOrder(UpperCase(cx));
    const std::uint32_t orderY = UnitOrder(UpperCase(cy));
    if (orderX != orderY) return orderX < orderY ? -1 : 1;
    if (lengthX != lengthY) return CompareCharacters(a, at + lengthX, b, at + lengthY);
    at += lengthX;  // in step again: back to the bytes
    const int order = CompareAscii(a, b, at);
    if (order != kBeyondAscii) return order;
  }
}

// Negative, 0 or positive as `a` comes before, with or after `b`, case aside. Inlined
// where the sort compares: most names never leave CompareAscii.
inline int CompareUtf8(std::string_view a, std::string_view b) {
  std::size_t at = 0;
  const int order = CompareAscii(a, b, at);
  return order != kBeyondAscii ? order : CompareUtf8From(a, b, at);
}

// Names that are not UTF-8 keep the byte order, ASCII letters folded.
int CompareBytes(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    const unsigned char x = FoldedAscii(Byte(a[i]));
    const unsigned char y = FoldedAscii(Byte(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return static_cast<int>(a.size() > common) - static_cast<int>(b.size() > common);
}

bool IsAscii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return Byte(c) < 0x80; });
}

// ASCII names, as cameras write them, compare as their upper-cased copies: those are made
// once, and the sort compares bytes and moves small entries rather than strings.
void SortAsciiNames(std::vector<std::string>::iterator first,
                    std::vector<std::string>::iterator last) {
  struct Entry {
    std::string_view folded;
    std::string* name;
  };
  std::size_t total = 0;
  for (auto name = first; name != last; ++name) total += name->size();
  std::string folded(total, '\0');
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(last - first));
  std::size_t at = 0;
  for (auto name = first; name != last; ++name) {
    std::transform(name->begin(), name->end(), folded.begin() + static_cast<std::ptrdiff_t>(at),
                   [](char c) { return static_cast<char>(FoldedAscii(Byte(c))); });
    entries.push_back({std::string_view(folded).substr(at, name->size()), &*name});
    at += name->size();
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.folded != b.folded ? a.folded < b.folded : *a.name < *b.name;
  });
  // Each name moves to its place along the permutation's cycles, without a second array.
  std::vector<std::size_t> source(entries.size());
  for (std::size_t place = 0; place < entries.size(); ++place)
    source[place] = static_cast<std::size_t>(entries[place].name - &*first);
  entries.clear();
  for (std::size_t start = 0; start < source.size(); ++start) {
    if (source[start] == start) continue;
    std::string held = std::move(first[static_cast<std::ptrdiff_t>(start)]);
    std::size_t place = start;
    while (source[place] != start) {
      const std::size_t from = source[place];
      first[static_cast<std::ptrdiff_t>(place)] =
          std::move(first[static_cast<std::ptrdiff_t>(from)]);
      source[place] = place;
      place = from;
    }
    first[static_cast<std::ptrdiff_t>(place)] = std::move(held);
    source[place] = place;
  }
}

}  // namespace

bool ComesBeforeInFolderOrder(std::string_view a, std::string_view b) {
  const bool utf8 = IsUtf8(a);
  if (utf8 != IsUtf8(b)) return utf8;
  const int order = utf8 ? CompareUtf8(a, b) : CompareBytes(a, b);
  return order != 0 ? order < 0 : a < b;  // same but for case: plain bytes, a total order
}

void SortInFolderOrder(std::vector<std::string>& names) {
  // Each name is checked once here, not at each of the sort's comparisons.
  const auto others = std::partition(names.begin(), names.end(),
                                     [](const std::string& name) { return IsUtf8(name); });
  if (std::all_of(names.begin(), others, [](const std::string& name) { return IsAscii(name); })) {
    SortAsciiNames(names.begin(), others);  // and the case table is not even loaded
  } else {
    std::sort(names.begin(), others, [](const std::string& a, const std::string& b) {
      const int order = CompareUtf8(a, b);
      return order != 0 ? order < 0 : a < b;
    });
  }
  std::sort(others, names.end(), [](const std::string& a, const std::string& b) {
    const int order = CompareBytes(a, b);
    return order != 0 ? order < 0 : a < b;
  });
}

}  // namespace merovane
