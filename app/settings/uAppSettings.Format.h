#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class TMemIniFile;

// The encodings the settings file uses for values the generic store does not
// know, and the rules for what must never leave it in clear.

// ---- List values -------------------------------------------------------------
// A list of strings is one INI value: its lines, each followed by a line feed,
// as UTF-8 after a byte-order mark, written as hexadecimal text with two
// upper-case digits per byte. ["/Users/a"] is "EFBBBF2F55736572732F610A"; the
// empty list is "EFBBBF".

QString EncodeListValue(const QStringList& Lines);

// The lines of a list value. A byte-order mark selects the encoding (UTF-8,
// UTF-16 LE or BE), UTF-8 without one; CR, LF and CR LF all end a line. No
// value when the text is not whole pairs of hexadecimal digits or the bytes
// are not valid text, so a damaged value can be told from an empty list.
std::optional<QStringList> DecodeListValue(const QString& HexText);

// A line break inside an entry would split it into two entries once stored.
bool HasLineBreak(const QString& Text);
bool AnyHasLineBreak(const QStringList& Lines);

// ---- Per-mode cache keys -----------------------------------------------------
// Section, "$$$" and key joined without spaces; split at the first "$$$".

inline const QString CompositeKeySeparator = QStringLiteral("$$$");

QString MakeCompositeKey(const QString& Section, const QString& Name);
std::pair<QString, QString> SplitCompositeKey(const QString& Key);

// ---- Typed texts of the hand-written sections ----------------------------------

// "1"/"0", "true"/"false" (any case) or any integer (non-zero is true).
std::optional<bool> ParseBoolText(const QString& Text);
// Decimal integer, optional sign.
std::optional<qint64> ParseIntegerText(const QString& Text);
// A decimal in the invariant form ("." point), or in the user's number format
// as written by earlier versions. Finite values only.
std::optional<double> ParseDecimalText(const QString& Text);

// ---- Secrets -------------------------------------------------------------------
// Cloud client secrets are settings but never leave the machine in clear;
// refresh tokens belong in the credential store and never in the file.

// Key names (any section, any case) whose values are replaced when settings
// are exported: client secrets and the refresh tokens earlier versions kept.
bool IsSecretSettingKey(const QString& Key);
// Key names of the sign-ins that earlier versions kept in a scanner's data
// section; they are only ever read (for the move to the credential store) and
// removed, never written.
bool IsRefreshTokenKey(const QString& Key);

inline const QString RedactedValue = QStringLiteral("<redacted>");

// Replaces every non-empty secret value of Ini by RedactedValue.
void RedactSecrets(TMemIniFile& Ini);
// The same for the bytes of a settings file (a support bundle, a log copy).
QByteArray RedactSettingsText(const QByteArray& IniBytes);
