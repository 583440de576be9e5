#pragma once

#include "Common.IniFile.h"
#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "TestEnvironment.h"
#include "uAppSettings.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace appsettings_test {

// Records every message of class M for as long as it lives: the sender, the
// thread, and whatever Probe reads at that moment.
template <typename M, typename TProbe = int>
class TRecorder
{
public:
    struct TEntry
    {
        const void* Sender;
        bool OnMainThread;
        TProbe Probe;
    };

    explicit TRecorder(std::function<TProbe(const M&)> AProbe = [](const M&) { return TProbe{}; })
        : FProbe(std::move(AProbe))
    {
        FId = TMessageManager::DefaultManager().SubscribeToMessage<M>([this](const void* Sender, const M& Msg) {
            std::lock_guard guard(FLock);
            FEntries.push_back({Sender, IsMainThread(), FProbe(Msg)});
        });
    }
    ~TRecorder() { TMessageManager::DefaultManager().Unsubscribe(FId); }
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    std::vector<TEntry> Entries() const
    {
        std::lock_guard guard(FLock);
        return FEntries;
    }
    int Count() const { return static_cast<int>(Entries().size()); }

private:
    std::function<TProbe(const M&)> FProbe;
    TMessageManager::TSubscriptionId FId = 0;
    mutable std::mutex FLock;
    std::vector<TEntry> FEntries;
};

// A settings file path in a fresh folder (the file itself does not exist).
inline QString NewSettingsFile()
{
    return korvane::test::MakeTempFolder(QStringLiteral("appsettings")) + QStringLiteral("/Korvane.appsettings");
}

// A settings object bound to its own file.
inline std::unique_ptr<TAppSettings> NewSettings(const QString& File = NewSettingsFile())
{
    return TAppSettings::Create(File, true);
}

// The INI view of a file's current contents.
inline std::unique_ptr<TMemIniFile> ReadIni(const QString& File)
{
    auto ini = std::make_unique<TMemIniFile>();
    ini->SetText(korvane::test::ReadFile(File));
    return ini;
}

// Writes INI text (UTF-8 with BOM, as the application writes it).
inline void WriteIni(const QString& File, const QString& Text)
{
    korvane::test::WriteFile(File, QByteArray("\xEF\xBB\xBF", 3) + Text.toUtf8());
}

} // namespace appsettings_test
