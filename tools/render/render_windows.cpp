// Renders the main window (both pages) and a message dialog of each kind to PNG files, on
// Qt's offscreen platform, so the windows can be reviewed where there is no display.
//
//   render_windows <output folder> [program file]
//
// The program file (default: this tool) gives the window its version and folder; pass the
// built program to see its own version in the title line.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QProgressBar>
#include <cstdio>

#include "app/glowny.h"
#include "platform/automation/registry.h"
#include "platform/dao/dao.h"
#include "ui/dorvan_tab_control.h"
#include "ui/my_message.h"

namespace {

bool save(QWidget& widget, const QDir& dir, const QString& name) {
  widget.show();
  QApplication::processEvents();
  const QString path = dir.filePath(name);
  const bool ok = widget.grab().save(path, "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
  return ok;
}

struct DialogSample {
  uint8_t kind;
  const char* file;
  const char* title;
  const char* text;
  std::vector<uint8_t> buttons;
  std::vector<ui::TColor> colors;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: render_windows <output folder> [program file]\n");
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.mkpath(".")) {
    std::fprintf(stderr, "render_windows: cannot create %s\n", argv[1]);
    return 1;
  }
  bool ok = true;

  // The DAO engine the window's connection component looks for, as the program registers it.
  dao::registerEngines(automation::Registry::system());
  TfmGlowny window(argc > 2 ? argv[2] : std::string());
  ok &= save(window, dir, "main-opis.png");
  window.JvXPButton1Click();
  for (const char* name : {"kino.mdb", "Filmy 2009.mdb", "archiwum.MDB", "seriale.mdb", "dom.mdb",
                           "Łódź.mdb", "stare.mdb"}) {
    auto* item = new QListWidgetItem(QString::fromUtf8(name), window.lbBase);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(item->text() == "kino.mdb" ? Qt::Checked : Qt::Unchecked);
  }
  window.Pozycja->setValue(40);
  ok &= save(window, dir, "main-patch.png");

  const std::vector<ui::TColor> programColours{0x00FFD9B3, 0x00FFB871, 0x00000080};
  const DialogSample samples[] = {
      {0,
       "dialog-information.png",
       "Informacja",
       "Nie odnaleziono żadnej bazy *.mdb do konwersji.",
       {0},
       programColours},
      {1,
       "dialog-warning.png",
       "Uwaga",
       "Baza jest otwarta w innym programie.\nZamknąć ją?",
       {3, 4},
       {}},
      {2,
       "dialog-question.png",
       "Pytanie",
       "Czy powtórzyć konwersję bazy kino.mdb?",
       {7, 8, 6},
       {}},
      {3,
       "dialog-error.png",
       "Błąd",
       "Nieznany błąd w trakcie tworzenia nowej tabeli.\nPlik bazy jest uszkodzony; można go "
       "naprawić w programie Access (Kompaktuj i napraw bazę danych). Baza pozostała bez zmian.",
       {0},
       programColours},
      {0,
       "dialog-refusal.png",
       "Informacja",
       "Nie można przekonwertować bazy: kino.mdb\nBaza kino.mdb ma porządek sortowania tekstu "
       "polski (0x0415, wersja 0), a patch umie tworzyć indeksy tekstowe tylko w porządku ogólnym "
       "z Access 2000–2003. Porządek można zmienić w programie Access: ustawić ogólny porządek "
       "sortowania nowych baz danych (w Access 2010 i nowszych ten ze starszych wersji), a potem "
       "skompaktować tę bazę.\nBaza pozostała bez zmian.",
       {0},
       programColours},
      {0,
       "dialog-failure.png",
       "Informacja",
       "Wystąpił nieznany błąd konwersji dla bazy: Filmy 2009.mdb tabela: FILMY\nPlik bazy jest "
       "uszkodzony; można go naprawić w programie Access (Kompaktuj i napraw bazę danych). Baza "
       "pozostała bez zmian.",
       {0},
       programColours},
      {0, "dialog-buttons.png", "Przyciski", "&Wszystko && nic", {9, 2, 5}, {}},
  };
  for (const auto& s : samples) {
    ui::TOknoKomunikatu dialog;
    ui::setUpMessageDialog(dialog, s.kind, QString::fromUtf8(s.title), QString::fromUtf8(s.text),
                           s.buttons, s.colors);
    ok &= save(dialog, dir, s.file);
  }
  return ok ? 0 : 1;
}
