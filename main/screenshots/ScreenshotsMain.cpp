#include "Screenshots.h"

#include "qvlUpdate.h"
#include "uAppSettings.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <vector>

namespace {
struct TEntry { QString Name; TScreenshotScene::TRender Render; };
std::vector<TEntry>& Scenes()
{
    static std::vector<TEntry> scenes;
    return scenes;
}
QString& OutDir()
{
    static QString dir;
    return dir;
}
// Starts no check: the pictures never reach the network.
class TSceneUpdateService final : public TUpdateService
{
public:
    void CheckForUpdate(bool) override {}
    QString PublisherKey() const override { return {}; }
    bool InstallPackage(const QString&, qint64, QString&) override { return false; }
};

void InstallSceneUpdateService()
{
    TUpdateService::Replace(std::make_unique<TSceneUpdateService>());
}
} // namespace

TScreenshotScene::TScreenshotScene(const char* Name, TRender Render)
{
    Scenes().push_back({QString::fromUtf8(Name), std::move(Render)});
}

void SaveScreenshot(QWidget* Widget, const QString& Name)
{
    Widget->show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QString path = OutDir() + QLatin1Char('/') + Name + QStringLiteral(".png");
    if (Widget->grab().save(path))
        std::printf("%s\n", qPrintable(path));
    else
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

// korvane-screenshots OUTDIR [SCENE...]: renders every scene, or the named ones.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The pictures show the defaults and never touch the user's own settings.
    QTemporaryDir home;
    if (home.isValid()) {
        qputenv("HOME", home.path().toLocal8Bit());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            qputenv(name, (home.path() + QLatin1Char('/') + QString::fromLatin1(name)).toLocal8Bit());
    }
    QApplication app(argc, argv);
    // No picture asks the web for updates, and the windows show their own
    // content rather than the welcome screen (its scene shows it).
    InstallSceneUpdateService();
    AppSettings().SetDisableWelcomeScreen(true);
    const QStringList args = QApplication::arguments().mid(1);
    OutDir() = args.value(0, QStringLiteral("screenshots"));
    QDir().mkpath(OutDir());
    const QStringList only = args.mid(1);
    for (const auto& scene : Scenes())
        if (only.isEmpty() || only.contains(scene.Name))
            scene.Render();
    return 0;
}
