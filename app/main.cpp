#include "app/App.h"
#include "app/CommandLine.h"
#include "app/tavrelWindow.h"

#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    App app(argc, argv);
    const CommandLine commandLine = CommandLine::parse(app.arguments());
    if (!commandLine.help.isEmpty()) {
        std::fputs(qPrintable(commandLine.help), stdout);
        return 0;
    }
    if (!commandLine.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(commandLine.error));
        return 2;
    }
    tavrelWindow window;
    // The items are dropped once the window is open and the event loop runs.
    QTimer::singleShot(0, &window, [&] { commandLine.apply(window); });
    return app.exec();
}
