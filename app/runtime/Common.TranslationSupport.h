#pragma once

#include "Common.Messaging.h"

#include <QChar>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <shared_mutex>

class QAction;
class QObject;
class TLanguageTranslator;

// Sent (on the main thread) after every switch of language; windows refresh
// the texts they set themselves.
class TUpdateTranslationsMessage final : public TMessageBase
{
};

// Lists the ".lng" files of the language folder, loads the chosen one and
// translates texts through it. It remembers which translation came from which
// English text, so texts already translated can be translated again after a
// switch. Inert until LanguagesPath is set.
//
// Switching happens on the main thread; TranslateText may be called from any
// thread (size texts are built by scan workers).
class TLanguageController final
{
public:
    TLanguageController();
    ~TLanguageController();
    TLanguageController(const TLanguageController&) = delete;
    TLanguageController& operator=(const TLanguageController&) = delete;

    QString LanguagesPath() const;
    // Starts the controller: lists the languages of Value, loads the current
    // one and installs the translator into the application.
    void SetLanguagesPath(const QString& Value);

    QString CurrentLanguage() const;
    // Switches language: an unknown code falls back to "en", an empty code
    // keeps the current one. Always announces TUpdateTranslationsMessage.
    void SetCurrentLanguage(const QString& Value);

    // "code=Display name" pairs: "en=English" first, then one per file.
    QStringList SupportedLanguages() const;
    // The current language's file when it is known and exists, else empty.
    QString LanguageFileName() const;

    QChar NameValueSeparator() const;
    void SetNameValueSeparator(QChar Separator);

    QString TranslateText(const QString& Text) const;

private:
    void LoadLanguageLines(const QStringList& Lines);
    void AnnounceSwitch();

    mutable std::shared_mutex FLock;
    bool FStarted = false;
    QString FLanguagesPath;
    QStringList FLangStrings;              // sorted, case-sensitive, no identical lines
    QHash<QString, QString> FLangValues;   // source text -> translation, first line of each name
    QHash<QString, QString> FLanguages;    // code -> file path
    QString FCurrentLanguage = QStringLiteral("en");
    QStringList FLangNames;
    QHash<QString, QString> FOrigTexts;    // translation -> English source, never emptied
    QChar FNameValueSeparator = QLatin1Char('=');
    std::unique_ptr<TLanguageTranslator> FTranslator;
};

// The one controller, created on first use.
TLanguageController& LanguageController();

// The translation every text of the application passes through.
QString Translate(const QString& Text);

// Translates menu entries and, through SubItems, their own entries. The
// English text is kept in the entry's "Hint" property (UseHint) or its
// "TagString" property, so translating again after a switch starts from it.
void TranslateComponent(const QList<QAction*>& Items, bool UseHint,
                        const std::function<QList<QAction*>(QAction*)>& SubItems = {});

// Translates the caption and text properties (Qt: "windowTitle", "title",
// "text") of Component and of everything it owns.
void TranslateForm(QObject* Component);
