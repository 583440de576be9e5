#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Runs AppleScript sources. One runner object serves the whole process; every
// script goes through ExecuteAppleScript, which runs them one at a time.
class IScriptRunner
{
public:
    virtual ~IScriptRunner() = default;

    // Compiles and runs Source. True with the text form of the result in
    // Output (empty when the result has none); false with the reason in Output.
    // Called under the script lock: a runner never runs scripts itself.
    virtual bool Execute(const QString& Source, QString& Output) = 0;
};

// The runner of this platform: Linux has no AppleScript, so every run fails
// with UnavailableScriptText.
class TUnavailableScriptRunner final : public IScriptRunner
{
public:
    bool Execute(const QString& Source, QString& Output) override;
};

inline const QString UnavailableScriptText = QStringLiteral("AppleScript is not available on this system");

// Installs Runner as the process-wide runner (the platform's own when null) and
// hands back the one it replaces. Waits for a script that is running.
std::unique_ptr<IScriptRunner> SetScriptRunner(std::unique_ptr<IScriptRunner> Runner);

// Installs a runner for its own lifetime and puts the previous one back.
class TScopedScriptRunner final
{
public:
    explicit TScopedScriptRunner(std::unique_ptr<IScriptRunner> Runner);
    ~TScopedScriptRunner();
    TScopedScriptRunner(const TScopedScriptRunner&) = delete;
    TScopedScriptRunner& operator=(const TScopedScriptRunner&) = delete;

private:
    std::unique_ptr<IScriptRunner> FPrevious;
};

// Runs Source through the process-wide runner under the one script lock, so
// scripts run strictly one at a time from any thread. Never raises: a runner
// that throws gives false with "Failed to execute script: " and the message.
bool ExecuteAppleScript(const QString& Source, QString& Output);

// The output of ExecuteAppleScript when it succeeded, else the empty text.
QString RunAppleScript(const QString& Source);

// Fills each "%s" of Format with the next argument as given (the caller escapes
// outside text with EscapeAppleScriptString), then runs it as RunAppleScript.
// "%%" stands for one "%". A malformed format (another specifier, too few
// arguments) runs nothing and gives the empty text.
QString RunAppleScriptFmt(const QString& Format, const QStringList& Arguments);

// Text as the inside of an AppleScript string literal: a backslash before
// every backslash and double quote.
QString EscapeAppleScriptString(const QString& Text);
