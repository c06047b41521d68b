// The program's entry: the application object, the main window, the message loop. The
// program takes no command line; it ends when the main window closes.
#include <libintl.h>

#include <QApplication>
#include <clocale>

#include "app/glowny.h"
#include "platform/automation/registry.h"
#include "platform/dao/dao.h"
#include "platform/win/sound.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // QApplication takes the user's locale for the C library too; numbers in text (the automation
  // values' "1.5") are read and written the same way in every locale, as in the console program.
  std::setlocale(LC_NUMERIC, "C");
  // The program's texts are UTF-8 whatever the locale's character set: so are the system's
  // error texts the run puts in them.
  ::bind_textdomain_codeset("libc", "UTF-8");
  // Without a theme sound the display's bell stands in.
  win::setFallbackBell([] { QApplication::beep(); });
  // The DAO engine the window's connection component looks for.
  dao::registerEngines(automation::Registry::system());
  TfmGlowny window;
  fmGlowny = &window;
  window.show();
  const int code = application.exec();
  fmGlowny = nullptr;
  return code;
}
