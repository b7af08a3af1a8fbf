#include "lower_case.h"

#include <locale.h>
#include <wctype.h>

namespace merovane::form {
namespace {

// The C library's Unicode case table, loaded without touching the program's locale.
class UnicodeCaseTable {
 public:
  UnicodeCaseTable() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
  ~UnicodeCaseTable() {
    if (locale_ != locale_t{}) ::freelocale(locale_);
  }
  UnicodeCaseTable(const UnicodeCaseTable&) = delete;
  UnicodeCaseTable& operator=(const UnicodeCaseTable&) = delete;

  char32_t Lower(char32_t c) const {
    if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
    if (c > 0xFFFF || locale_ == locale_t{}) return c;
    const auto lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale_));
    return lower <= 0xFFFF ? lower : c;
  }

 private:
  locale_t locale_;
};

}  // namespace

char32_t ToLowerCase(char32_t c) {
  static const UnicodeCaseTable table;
  return table.Lower(c);
}

}  // namespace merovane::form
