/*
 * Starts the Qt application, gives the main window the system file system, clock and random
 * source, and runs the event loop.
 */
#include <QIcon>

#include "merovane/platform/clock.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/random_source.h"
#include "merovane/ui/application.h"
#include "merovane/ui/main_window.h"

int main(int argc, char** argv) {
  merovane::ui::TApplication application(argc, argv);
  application.setWindowIcon(QIcon(QStringLiteral(":/merovane/merovane.xpm")));

  const auto files = merovane::MakeSystemFileSystem();
  merovane::SystemClock clock;
  merovane::MersenneRandom random;
  // The window gets references to these locals, which are declared before it and so outlive it.
  merovane::ui::TForm1 Form1({*files, clock, random}, application.errors());
  Form1.show();
  return merovane::ui::TApplication::exec();
}
