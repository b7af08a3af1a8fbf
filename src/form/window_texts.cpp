#include "merovane/form/window_texts.h"

namespace merovane::form {

std::string WindowCaption() {
  return "Merovane      " + std::string(kHomePageUrl);
}

std::vector<std::string> ManualLines() {
  return {
      "Программа генерирует макет презентации для ",
      "ProShow Gold 2.0",
      "Delay - задержка между сменой кадров",
      "Zoom1 - начальное  увеличение кадра (в ",
      "процентах)",
      "Zoom2 - конечное увеличение кадра (в процентах)",
      "Random Zoom - кадры будут увеличиваться ",
      "произвольно в промежутке от Zoom1 до Zoom2",
      "После нажатия кнопки \"Make\", задаем ",
      "директорию с фотографиями. Программа ",
      "собирает все снимки в макет презентации ",
      "\"my.psh\"",
      "Подробности на " + std::string(kHomePageUrl) + " ",
      " ",
  };
}

}  // namespace merovane::form
