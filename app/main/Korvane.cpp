#include <QApplication>
#include <QLabel>
#include <QMainWindow>

// Program entry. The start-up sequence grows here as the foundation, the
// engine and the main window land; for now it opens an empty window.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setOrganizationName(QStringLiteral("Korvane"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Korvane"));
    window.setCentralWidget(new QLabel(QStringLiteral("Korvane"), &window));
    window.resize(900, 600);
    window.show();
    return QApplication::exec();
}
