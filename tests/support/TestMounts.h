#pragma once

// Real mounts for the tests (they run as root), each for the object's
// lifetime; Active() is false where the system refuses, and the test skips.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mount.h>

namespace korvane::test {

class TTestMount
{
public:
    // mount(2) of ASource on ATarget (made when missing).
    TTestMount(const QString& ASource, const QString& ATarget, const char* AType, unsigned long AFlags,
               const QString& AOptions = QString())
        : FTarget(QFile::encodeName(ATarget))
    {
        QDir().mkpath(ATarget);
        const QByteArray options = QFile::encodeName(AOptions);
        FActive = ::mount(QFile::encodeName(ASource).constData(), FTarget.constData(), AType, AFlags,
                          AOptions.isEmpty() ? nullptr : options.constData())
                  == 0;
        FError = FActive ? 0 : errno;
    }
    ~TTestMount()
    {
        if (FActive)
            ::umount2(FTarget.constData(), MNT_DETACH);
    }
    TTestMount(const TTestMount&) = delete;
    TTestMount& operator=(const TTestMount&) = delete;
    bool Active() const { return FActive; }
    // Why the mount was refused.
    std::string Refusal() const { return std::strerror(FError); }

private:
    QByteArray FTarget;
    bool FActive = false;
    int FError = 0;
};

// An overlay on AMerged of the layers ALowers (the first on top), AUpper and
// AWork (made when missing). The layers are named in the options as given,
// so a test can name one by another path than its own (a link, a bind mount).
class TTestOverlay : public TTestMount
{
public:
    TTestOverlay(const QStringList& ALowers, const QString& AUpper, const QString& AWork, const QString& AMerged)
        : TTestMount(QStringLiteral("overlay"), AMerged, "overlay", 0, Options(ALowers, AUpper, AWork))
    {
    }

private:
    static QString Options(const QStringList& ALowers, const QString& AUpper, const QString& AWork)
    {
        QDir().mkpath(AUpper);
        QDir().mkpath(AWork);
        return QStringLiteral("lowerdir=%1,upperdir=%2,workdir=%3").arg(ALowers.join(QLatin1Char(':')), AUpper, AWork);
    }
};

} // namespace korvane::test
