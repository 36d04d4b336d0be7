#include "app/App.h"
#include "app/tavrelWindow.h"

int main(int argc, char** argv)
{
    App app(argc, argv);
    tavrelWindow window;
    return app.exec();
}
