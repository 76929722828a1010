#include "ui/ProgramIcon.h"

#include <QPixmap>

namespace ui {

namespace {

// 32 x 32 pixels in the 16-colour palette (with a transparent background): a database drum
// with an arrow pointing up.
const char* const kIconXpm[] = {"32 32 9 1",
                                ". c None",
                                "a c #00FFFF",
                                "g c #008000",
                                "k c #000000",
                                "l c #00FF00",
                                "n c #000080",
                                "s c #C0C0C0",
                                "t c #008080",
                                "w c #FFFFFF",
                                "................................",
                                "................................",
                                "................................",
                                "................................",
                                "........................k.......",
                                "........kkkkkkk........klk......",
                                "....kkkkswssssskkkk...kllgk.....",
                                "..kksswwwwwwwsssssskkklllggk....",
                                "..ksssssswsssssssssskllllgggk...",
                                "..kksssssssssssssssklllllggggk..",
                                "..kakkkkssssssskkkkllllllgggggk.",
                                "..kaaaaakkkkkkktnklllllllggggggk",
                                "..kaaaaattttttttnklllllllggggggk",
                                "..kaaaaattttttttnklllllllggggggk",
                                "..kaaaaattttttttnkkkkllllgggkkkk",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kaaaaattttttttnnnnkklllggk....",
                                "..kkaaaattttttttnnnkkklllggk....",
                                "....kkkktttttttkkkk..klllggk....",
                                "........kkkkkkk......klllggk....",
                                ".....................kkkkkkk....",
                                "................................"};

}  // namespace

QImage ProgramIconImage() {
    return QImage(kIconXpm);
}

QIcon ProgramIcon() {
    return QIcon(QPixmap::fromImage(ProgramIconImage()));
}

}  // namespace ui
