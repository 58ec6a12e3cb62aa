// The desktop program's entry: everything it does lives in the merrixdeskgui library.
#include "app/desktopmain.h"

int main(int argc, char **argv)
{
    return Qiv::desktopMain(argc, argv);
}
