// plimo-cli-plot.so: evaluate --plot's picture (cli/modules.h).
#include <QByteArray>
#include <QGuiApplication>

#include "cli/confusion_plot.h"
#include "cli/modules.h"

// Text drawing needs a QGuiApplication; the picture never needs a display.
void PlimoCliSavePlot(const CEvaluation& evaluation, const std::string& title,
                      const std::string& path)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    int argc = 1;
    char name[] = "plimo-cli";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    SaveConfusionPlot(evaluation, title, path);
}
