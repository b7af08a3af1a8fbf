/*
 * Builds the window's caption and the lines of its manual, which describes the Delay, Zoom and
 * Random Zoom settings and the Make button, with both texts ending in the home page address.
 */
#include "merovane/ui/window_texts.h"

namespace merovane::ui {

QString WindowCaption() {
  // The caption is the program's name, a run of spaces, then kHomePageUrl read as Latin-1 text.
  return QStringLiteral("Merovane      ") + QLatin1String(kHomePageUrl);
}

QStringList ManualLines() {
  // Each entry is one displayed line, so a sentence split across entries continues on the next;
  // the final single space gives a blank last line.
  return {
      QStringLiteral("Программа генерирует макет презентации для "),
      QStringLiteral("ProShow Gold 2.0"),
      QStringLiteral("Delay - задержка между сменой кадров"),
      QStringLiteral("Zoom1 - начальное  увеличение кадра (в "),
      QStringLiteral("процентах)"),
      QStringLiteral("Zoom2 - конечное увеличение кадра (в процентах)"),
      QStringLiteral("Random Zoom - кадры будут увеличиваться "),
      QStringLiteral("произвольно в промежутке от Zoom1 до Zoom2"),
      QStringLiteral("После нажатия кнопки \"Make\", задаем "),
      QStringLiteral("директорию с фотографиями. Программа "),
      QStringLiteral("собирает все снимки в макет презентации "),
      QStringLiteral("\"my.psh\""),
      QStringLiteral("Подробности на ") + QLatin1String(kHomePageUrl) + QLatin1Char(' '),
      QStringLiteral(" "),
  };
}

}  // namespace merovane::ui
