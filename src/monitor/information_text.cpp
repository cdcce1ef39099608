/*
 * Keeps the window's heading as a constant table and writes it one entry at a time. Literals with
 * no comma between them form one entry, so a lost comma would still compile, joining two entries
 * and leaving an empty one at the end.
 */
#include "monitor/information_text.h"

#include <array>
#include <string_view>

namespace monitor {

namespace {

// The program's own words, exactly, trailing blank of the seventh line included.
constexpr std::array<std::string_view, 9> kLines = {
    "Ciao Zelq. Questo semplice programma genera un ripetuto segnale acustico quando la carica",
    "della batteria e' sotto il 15% ad alimentatore disconnesso. Il segnale acustico si interrompe",
    "solo collegando l'alimentatore.",
    "Inoltre il programma genera un ulteriore segnale acustico quando la carica della batteria e' "
    "sopra",
    "il 90 % ad alimentatore collegato, che si interrompe solo scollegando l'alimentatore.",
    "",
    "Premi il pulsante [-] in alto a destra per rimpicciolire la finestra e lasciar funzionare ",
    "il programma; premi invece il tasto [X] in alto a destra per terminare definitivamente il "
    "programma.",
    "",
};

}  // namespace

void INFORMAZIONI(console::Window& window) {
  for (const std::string_view line : kLines) {
    // An empty entry still writes its line end, which gives a blank row.
    window.writeln(line);
  }
}

}  // namespace monitor
