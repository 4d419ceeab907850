// The step editor program: works on the stage file of the folder it is started in.
#include "tools/step_editor/step_editor.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    quorrel::tools::StepEditor editor;
    return editor.run();
}
