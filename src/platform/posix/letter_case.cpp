#include "merovane/platform/letter_case.h"

#include <locale.h>
#include <wctype.h>

namespace merovane {
namespace {

// The C library's Unicode case table, held apart from the program's locale, which stays
// as it is. Where the system has no C.UTF-8 only ASCII letters change.
class UnicodeCaseTable {
 public:
  UnicodeCaseTable() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
  ~UnicodeCaseTable() {
    if (locale_ != locale_t{}) ::freelocale(locale_);
  }
  UnicodeCaseTable(const UnicodeCaseTable&) = delete;
  UnicodeCaseTable& operator=(const UnicodeCaseTable&) = delete;

  char32_t Upper(char32_t c) const {
    if (c < 0x80) return c >= U'a' && c <= U'z' ? c - 0x20 : c;
    return Within16Bits(c, ::towupper_l);
  }
  char32_t Lower(char32_t c) const {
    if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
    return Within16Bits(c, ::towlower_l);
  }

 private:
  template <typename Map>
  char32_t Within16Bits(char32_t c, Map map) const {
    if (c > 0xFFFF || locale_ == locale_t{}) return c;
    const auto mapped = static_cast<char32_t>(map(static_cast<wint_t>(c), locale_));
    return mapped <= 0xFFFF ? mapped : c;
  }

  locale_t locale_;
};

// Loaded on first use: a run over ASCII names never opens the locale's files.
const UnicodeCaseTable& CaseTable() {
  static const UnicodeCaseTable table;
  return table;
}

}  // namespace

char32_t UpperCase(char32_t c) {
  return CaseTable().Upper(c);
}

char32_t LowerCase(char32_t c) {
  return CaseTable().Lower(c);
}

}  // namespace merovane
