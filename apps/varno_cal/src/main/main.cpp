#include "zizeduzi_application.h"

#include <clocale>

int main(int argc, char** argv)
{
    ZizedUziApplication application(argc, argv);
    // After the Qt application exists, which sets the locale from the
    // environment.
    std::setlocale(LC_NUMERIC, "C");
    return application.run(argc, argv);
}
