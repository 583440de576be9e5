/*
 * Holds one process-wide script runner together with the mutex that guards it, and routes each
 * script run and each runner swap through that mutex. A formatted script is first filled from its
 * arguments, then executed like a plain one; failures come back as false with a reason, or as the
 * empty text from the shorter forms. The mutex is not recursive, so a runner that starts a script
 * or swaps the runner from inside Execute would block itself forever.
 */
#include "Common.ScriptRunner.h"

#include <exception>
#include <mutex>
#include <optional>

namespace {

// The script lock and the runner it guards. Swapping the runner takes the same
// lock, so a runner is never replaced or freed while one of its scripts runs.
struct TScriptState
{
    std::mutex Lock;
    std::unique_ptr<IScriptRunner> Runner = std::make_unique<TUnavailableScriptRunner>();
};

// The state is built on first use, and the language makes that initialization safe when several
// threads arrive together.
TScriptState& ScriptState()
{
    static auto* state = new TScriptState();  // never freed: workers may run scripts during exit
    return *state;
}

// Fills "%s" placeholders; nullopt when the format does not fit the arguments.
std::optional<QString> FormatScript(const QString& Format, const QStringList& Arguments)
{
    QString result;
    result.reserve(Format.size());
    // Index of the next unused argument; arguments left over at the end are ignored. For example
    // "say %s 100%%" with the argument "hi" gives "say hi 100%".
    qsizetype next = 0;
    for (qsizetype i = 0; i < Format.size(); ++i) {
        const QChar c = Format.at(i);
        if (c != u'%') {
            result += c;
            continue;
        }
        // A "%" as the last character has no specifier, so a format such as "50%" is refused.
        if (++i >= Format.size())
            return std::nullopt;
        const QChar spec = Format.at(i);
        if (spec == u'%') {
            result += u'%';
        } else if (spec == u's' || spec == u'S') {
            if (next >= Arguments.size())
                return std::nullopt;
            // The argument is appended without being scanned again, so a "%" inside it stays plain
            // text.
            result += Arguments.at(next++);
        } else {
            return std::nullopt;
        }
    }
    return result;
}

} // namespace

bool TUnavailableScriptRunner::Execute(const QString&, QString& Output)
{
    Output = UnavailableScriptText;
    return false;
}

std::unique_ptr<IScriptRunner> SetScriptRunner(std::unique_ptr<IScriptRunner> Runner)
{
    // Replacing null here keeps the stored runner non-null, which ExecuteAppleScript relies on
    // when it calls through the pointer.
    if (!Runner)
        Runner = std::make_unique<TUnavailableScriptRunner>();
    auto& state = ScriptState();
    std::lock_guard guard(state.Lock);
    // After the swap the parameter holds the old runner, so the caller decides when it is
    // destroyed, outside the lock.
    state.Runner.swap(Runner);
    return Runner;
}

TScopedScriptRunner::TScopedScriptRunner(std::unique_ptr<IScriptRunner> Runner)
    : FPrevious(SetScriptRunner(std::move(Runner)))
{
}

// The runner handed back here is the one this object installed, and it is destroyed at once.
// Nested scopes must therefore end in reverse order of creation, or a wrong runner is left in
// place.
TScopedScriptRunner::~TScopedScriptRunner()
{
    SetScriptRunner(std::move(FPrevious));
}

bool ExecuteAppleScript(const QString& Source, QString& Output)
{
    Output.clear();
    auto& state = ScriptState();
    std::lock_guard guard(state.Lock);
    try {
        // The runner writes into a local text, so a half-written result never reaches the caller
        // when it throws.
        QString output;
        const bool ok = state.Runner->Execute(Source, output);
        Output = std::move(output);
        return ok;
    } catch (const std::exception& e) {
        Output = QStringLiteral("Failed to execute script: ") + QString::fromUtf8(e.what());
    } catch (...) {
        Output = QStringLiteral("Failed to execute script: unknown exception");
    }
    return false;
}

// An empty text means either a failure or a script without a result; call ExecuteAppleScript to
// tell them apart or to get the reason.
QString RunAppleScript(const QString& Source)
{
    QString output;
    return ExecuteAppleScript(Source, output) ? output : QString();
}

QString RunAppleScriptFmt(const QString& Format, const QStringList& Arguments)
{
    const auto source = FormatScript(Format, Arguments);
    return source ? RunAppleScript(*source) : QString();
}

QString EscapeAppleScriptString(const QString& Text)
{
    QString result;
    result.reserve(Text.size() + 8);
    for (const QChar c : Text) {
        if (c == u'\\' || c == u'"')
            result += u'\\';
        result += c;
    }
    return result;
}
