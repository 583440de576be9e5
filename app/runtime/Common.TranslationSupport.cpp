#include "Common.TranslationSupport.h"

#include "Common.AppLog.h"
#include "Common.InputFile.h"
#include "Common.MainThread.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QStringDecoder>
#include <QTranslator>

#include <exception>
#include <mutex>
#include <set>

namespace {

const QString LangNameKey = QStringLiteral(";LangName");
const QString EscapedLineBreak = QStringLiteral("\\n");

// Windows words and the wording this system uses instead.
const struct { const char* From; const char* To; } WordReplacements[] = {
    {"Recycle Bin", "Trash"},
    {"iTunes", "Music"},
};

// Qt's names of the caption and text properties that forms translate.
const char* const TranslatedProperties[] = {"windowTitle", "title", "text"};

// A drive prefix ("C:\") marks a Windows path, which is never translated.
bool IsPathLike(const QString& Text)
{
    for (qsizetype i = 0; i + 2 < Text.size(); ++i) {
        const char16_t c = Text[i].toUpper().unicode();
        if (c >= u'A' && c <= u'Z' && Text[i + 1] == QLatin1Char(':') && Text[i + 2] == QLatin1Char('\\'))
            return true;
    }
    return false;
}

// A language file holds a few thousand texts, some hundred KB; one beyond
// this is not a language file and is not read.
constexpr qint64 MaxLanguageFileSize = qint64(16) << 20;

// Reads a text file the way the language files are written: a byte-order mark
// selects the encoding, UTF-8 otherwise; lines end with CR LF, LF or CR.
QStringList ReadTextLines(const QString& FileName)
{
    QString error;
    const std::optional<QByteArray> content = ReadRegularFile(FileName, MaxLanguageFileSize, &error);
    if (!content) {
        AppLog().WriteLog(QStringLiteral("Failed to read the language file: ") + error, TLogLevel::Errors);
        return {};
    }
    const QByteArray& data = *content;
    const auto bomEncoding = QStringConverter::encodingForData(data);
    QStringDecoder decoder(bomEncoding.value_or(QStringConverter::Utf8));
    QString text = decoder(data);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString ValueOfName(const QStringList& Lines, const QString& Name, QChar Separator)
{
    for (const QString& line : Lines) {
        const qsizetype sep = line.indexOf(Separator);
        if (sep >= 0 && line.left(sep).compare(Name, Qt::CaseInsensitive) == 0)
            return line.mid(sep + 1);
    }
    return {};
}

struct TLanguageList
{
    QHash<QString, QString> Files;  // code -> file path
    QStringList Names;              // "code=Display name"
};

TLanguageList ListLanguages(const QString& Path, QChar Separator)
{
    TLanguageList list;
    list.Names << QStringLiteral("en=English");
    const QDir folder(Path);
    if (Path.isEmpty() || !folder.exists())
        return list;
    // Name filters match without regard to case, so "Deutsch.LNG" is listed too.
    const QFileInfoList files =
        folder.entryInfoList({QStringLiteral("*.lng")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : files) {
        const QString code = info.completeBaseName().toLower();
        if (list.Files.contains(code))
            continue;
        list.Files.insert(code, info.filePath());
        list.Names << code + QLatin1Char('=') + ValueOfName(ReadTextLines(info.filePath()), LangNameKey, Separator);
    }
    return list;
}

void TranslateProperties(QObject* Component)
{
    const QMetaObject* meta = Component->metaObject();
    for (const char* name : TranslatedProperties) {
        try {
            const int index = meta->indexOfProperty(name);
            if (index < 0)
                continue;
            const QMetaProperty property = meta->property(index);
            if (!property.isWritable() || property.metaType().id() != QMetaType::QString)
                continue;
            const QString value = property.read(Component).toString();
            const QString translated = Translate(value);
            if (translated != value)
                property.write(Component, translated);
        } catch (const std::exception&) {
            // a property that cannot be read or written is left as it is
        }
    }
    for (QObject* child : Component->children())
        TranslateProperties(child);
}

} // namespace

// Hands the controller's translation to Qt: every tr() and every
// QCoreApplication::translate passes through it.
class TLanguageTranslator final : public QTranslator
{
public:
    explicit TLanguageTranslator(const TLanguageController& Owner) : FOwner(Owner) {}

    QString translate(const char* /*context*/, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        if (sourceText == nullptr)
            return {};
        const QString source = QString::fromUtf8(sourceText);
        QString result = FOwner.TranslateText(source);
        // Unchanged texts answer null so Qt's own translators still get their turn.
        return result == source ? QString() : result;
    }

    bool isEmpty() const override { return false; }

private:
    const TLanguageController& FOwner;
};

TLanguageController::TLanguageController() = default;

TLanguageController::~TLanguageController() = default;

QString TLanguageController::LanguagesPath() const
{
    std::shared_lock guard(FLock);
    return FLanguagesPath;
}

void TLanguageController::SetLanguagesPath(const QString& Value)
{
    if (FTranslator && QCoreApplication::instance() != nullptr)
        QCoreApplication::removeTranslator(FTranslator.get());
    QChar separator;
    {
        std::unique_lock guard(FLock);
        FLanguagesPath = Value;
        separator = FNameValueSeparator;
    }
    TLanguageList list = ListLanguages(Value, separator);
    {
        std::unique_lock guard(FLock);
        FStarted = true;
        if (FCurrentLanguage.isEmpty())
            FCurrentLanguage = QStringLiteral("en");
        FLanguages = std::move(list.Files);
        FLangNames = std::move(list.Names);
    }
    SetCurrentLanguage(CurrentLanguage());
    if (!FTranslator)
        FTranslator = std::make_unique<TLanguageTranslator>(*this);
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::installTranslator(FTranslator.get());
}

QString TLanguageController::CurrentLanguage() const
{
    std::shared_lock guard(FLock);
    return FCurrentLanguage;
}

void TLanguageController::SetCurrentLanguage(const QString& Value)
{
    // Files are read outside the lock: Qt translates its own I/O error texts,
    // which would come back here through the installed translator.
    QString previous;
    QString current;
    QString file;
    bool started = false;
    {
        std::shared_lock guard(FLock);
        previous = FCurrentLanguage;
        current = previous;
        started = FStarted;
        if (started) {
            if (FLanguages.contains(Value))
                current = Value;
            else if (!Value.isEmpty())
                current = QStringLiteral("en");
            file = FLanguages.value(current);
        }
    }
    if (started) {
        const bool exists = !file.isEmpty() && QFileInfo::exists(file);
        const QStringList lines = exists ? ReadTextLines(file) : QStringList();
        std::unique_lock guard(FLock);
        FCurrentLanguage = current;
        LoadLanguageLines(lines);
    }
    AnnounceSwitch();
    if (current != previous)
        AppLog().WriteLog(QStringLiteral("Current language set to \"%1\"").arg(current), TLogLevel::All);
}

QStringList TLanguageController::SupportedLanguages() const
{
    std::shared_lock guard(FLock);
    return FLangNames;
}

QString TLanguageController::LanguageFileName() const
{
    QString file;
    {
        std::shared_lock guard(FLock);
        file = FLanguages.value(FCurrentLanguage);
    }
    return !file.isEmpty() && QFileInfo::exists(file) ? file : QString();
}

QChar TLanguageController::NameValueSeparator() const
{
    std::shared_lock guard(FLock);
    return FNameValueSeparator;
}

void TLanguageController::SetNameValueSeparator(QChar Separator)
{
    bool reload = false;
    {
        std::unique_lock guard(FLock);
        reload = FStarted && FNameValueSeparator != Separator;
        FNameValueSeparator = Separator;
    }
    if (reload)
        SetCurrentLanguage(CurrentLanguage());
}

QString TLanguageController::TranslateText(const QString& Text) const
{
    if (IsPathLike(Text))
        return Text;
    QString text = Text;
    text.replace(QStringLiteral("\r\n"), EscapedLineBreak);
    text.replace(QLatin1Char('\n'), EscapedLineBreak);

    QString result;
    {
        std::shared_lock guard(FLock);
        const QString source = FOrigTexts.value(text, text);
        result = FLangValues.value(source);
        if (result.isEmpty())
            result = source;
    }
    for (const auto& word : WordReplacements)
        result.replace(QLatin1String(word.From), QLatin1String(word.To), Qt::CaseInsensitive);
    result.replace(EscapedLineBreak, QStringLiteral("\n"));
    return result;
}

void TLanguageController::LoadLanguageLines(const QStringList& Lines)
{
    const std::set<QString> sorted(Lines.begin(), Lines.end());
    FLangStrings.clear();
    FLangValues.clear();
    for (const QString& line : sorted) {
        if (line.isEmpty())
            continue;
        FLangStrings << line;
        const qsizetype sep = line.indexOf(FNameValueSeparator);
        if (sep < 0)
            continue;
        const QString source = line.left(sep);
        const QString translation = line.mid(sep + 1);
        // Several lines for one source: the first in sorted order answers.
        if (!FLangValues.contains(source))
            FLangValues.insert(source, translation);
        // The display-name line is no translation, and an empty translation
        // must not turn the empty text into some English source.
        if (source.compare(LangNameKey, Qt::CaseInsensitive) == 0 || translation.isEmpty())
            continue;
        FOrigTexts.insert(translation, source);
    }
}

void TLanguageController::AnnounceSwitch()
{
    // Queued, not waited for, off the main thread: the settings may switch
    // language while a worker first builds them, and the main thread may be
    // waiting for that worker.
    const auto announce = [this] {
        // Widgets retranslate on LanguageChange; the translator itself stays installed.
        if (auto* app = QCoreApplication::instance()) {
            QEvent event(QEvent::LanguageChange);
            QCoreApplication::sendEvent(app, &event);
        }
        TMessageManager::DefaultManager().SendMessage(this, TUpdateTranslationsMessage());
    };
    if (IsMainThread())
        announce();
    else
        Queue(announce);
}

TLanguageController& LanguageController()
{
    // Never freed: scan workers may still translate size texts during exit.
    static auto* controller = new TLanguageController();
    return *controller;
}

QString Translate(const QString& Text)
{
    return LanguageController().TranslateText(Text);
}

void TranslateComponent(const QList<QAction*>& Items, bool UseHint,
                        const std::function<QList<QAction*>(QAction*)>& SubItems)
{
    const char* key = UseHint ? "Hint" : "TagString";
    for (QAction* item : Items) {
        if (item == nullptr)
            continue;
        QString original = item->property(key).toString();
        if (original.isEmpty()) {
            original = item->text();
            item->setProperty(key, original);
        }
        item->setText(Translate(original));
        if (SubItems)
            TranslateComponent(SubItems(item), UseHint, SubItems);
    }
}

void TranslateForm(QObject* Component)
{
    if (Component != nullptr)
        TranslateProperties(Component);
}
