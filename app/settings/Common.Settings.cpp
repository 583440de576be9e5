/*
 * Moves single settings values between memory and the INI object, and holds the helpers that the
 * settings store template calls around a load or save. There are two parallel routes: LoadVariant
 * and SaveVariant pick the conversion from the type a QVariant holds at that moment, while
 * LoadTyped and SaveTyped pick it from the type registered for a property. Both load routes pass
 * the value already held as the default, so a missing or unconvertible text changes nothing. Range
 * checks apply only on the registered route, and only when loading.
 */
#include "Common.Settings.h"

#include "Common.AppLog.h"
#include "uAppRuntime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString DefaultSettingsFilePath()
{
    return QDir(GetAppDataFolder()).filePath(QStringLiteral("Korvane.appsettings"));
}

namespace SettingsDetail {

namespace {

// Both ends count as valid, and an absent range accepts any value. With 0..2, a 2 passes and a 3
// does not.
bool InRange(const std::optional<std::pair<qint64, qint64>>& Range, qint64 Value)
{
    return !Range || (Value >= Range->first && Value <= Range->second);
}

void LogRejected(const QString& Section, const QString& Name, qint64 Value)
{
    // The two-string arg fills %1 and %2 in one pass, which leaves %3 for the number.
    AppLog().WriteLog(QStringLiteral("Settings value out of range ignored: [%1] %2=%3").arg(Section, Name).arg(Value),
                      TLogLevel::Warnings);
}

} // namespace

// Value is both input and output: its type selects the reader and its content is the fallback. An
// int entry of 5 becomes 12 from the text "12" and stays 5 from "abc". An invalid QVariant has no
// type to go by and is left untouched.
void LoadVariant(QVariant& Value, const QString& Section, const QString& Name, const TMemIniFile& Ini)
{
    switch (Value.typeId()) {
    case QMetaType::Bool:
        Value = Ini.ReadBool(Section, Name, Value.toBool());
        break;
    case QMetaType::QString:
        Value = Ini.ReadString(Section, Name, Value.toString());
        break;
    case QMetaType::Int:
        Value = Ini.ReadInteger(Section, Name, Value.toInt());
        break;
    case QMetaType::LongLong:
        Value = QVariant::fromValue(Ini.ReadInt64(Section, Name, Value.toLongLong()));
        break;
    case QMetaType::Double:
        Value = Ini.ReadFloat(Section, Name, Value.toDouble());
        break;
    case QMetaType::QDate:
        Value = Ini.ReadDate(Section, Name, Value.toDate());
        break;
    case QMetaType::QTime:
        Value = Ini.ReadTime(Section, Name, Value.toTime());
        break;
    case QMetaType::QDateTime:
        Value = Ini.ReadDateTime(Section, Name, Value.toDateTime());
        break;
    default:
        break;   // other types are not stored
    }
}

// The cases must match those of LoadVariant, or a value would be written that cannot be read back
// with its type. For a type without a case nothing is written, so a key already in the section
// keeps its old text.
void SaveVariant(const QVariant& Value, const QString& Section, const QString& Name, TMemIniFile& Ini)
{
    switch (Value.typeId()) {
    case QMetaType::Bool:
        Ini.WriteBool(Section, Name, Value.toBool());
        break;
    case QMetaType::QString:
        Ini.WriteString(Section, Name, Value.toString());
        break;
    case QMetaType::Int:
        Ini.WriteInteger(Section, Name, Value.toInt());
        break;
    case QMetaType::LongLong:
        Ini.WriteInt64(Section, Name, Value.toLongLong());
        break;
    case QMetaType::Double:
        Ini.WriteFloat(Section, Name, Value.toDouble());
        break;
    case QMetaType::QDate:
        Ini.WriteDate(Section, Name, Value.toDate());
        break;
    case QMetaType::QTime:
        Ini.WriteTime(Section, Name, Value.toTime());
        break;
    case QMetaType::QDateTime:
        Ini.WriteDateTime(Section, Name, Value.toDateTime());
        break;
    default:
        break;
    }
}

// The caller passes the result straight to the property's setter, so each branch must return the
// type that setter unpacks. A rejected value still runs the setter, with Current.
QVariant LoadTyped(TSettingType Type, const std::optional<std::pair<qint64, qint64>>& Range, const QVariant& Current,
                   const QString& Section, const QString& Name, const TMemIniFile& Ini)
{
    switch (Type) {
    case TSettingType::Boolean:
        return Ini.ReadBool(Section, Name, Current.toBool());
    case TSettingType::String:
        return Ini.ReadString(Section, Name, Current.toString());
    case TSettingType::Integer: {
        // With a range of 1..10 and Current 5, the text "20" is logged and gives 5, while "abc"
        // gives 5 without a log entry because the reader already fell back to Current.
        const int value = Ini.ReadInteger(Section, Name, Current.toInt());
        if (InRange(Range, value))
            return value;
        LogRejected(Section, Name, value);
        return Current;
    }
    case TSettingType::Int64:
    case TSettingType::Enum: {
        // An enumeration keeps its current value unless the key holds a number
        // inside its range: a stray value must never reach the code that
        // switches over the enumeration.
        const qint64 value = Ini.ReadInt64(Section, Name, Current.toLongLong());
        if (InRange(Range, value))
            return QVariant::fromValue(value);
        LogRejected(Section, Name, value);
        return Current;
    }
    case TSettingType::Float:
        return Ini.ReadFloat(Section, Name, Current.toDouble());
    case TSettingType::Date:
        return Ini.ReadDate(Section, Name, Current.toDate());
    case TSettingType::Time:
        return Ini.ReadTime(Section, Name, Current.toTime());
    case TSettingType::DateTime:
        return Ini.ReadDateTime(Section, Name, Current.toDateTime());
    }
    // Reached only when Type holds none of the named enumerators, since every case above returns.
    return Current;
}

void SaveTyped(TSettingType Type, const QVariant& Value, const QString& Section, const QString& Name, TMemIniFile& Ini)
{
    switch (Type) {
    case TSettingType::Boolean:
        Ini.WriteBool(Section, Name, Value.toBool());
        break;
    case TSettingType::String:
        Ini.WriteString(Section, Name, Value.toString());
        break;
    case TSettingType::Integer:
        Ini.WriteInteger(Section, Name, Value.toInt());
        break;
    case TSettingType::Int64:
    // An enumeration's getter delivers its ordinal as qint64, so it shares the 64-bit writer.
    case TSettingType::Enum:
        Ini.WriteInt64(Section, Name, Value.toLongLong());
        break;
    case TSettingType::Float:
        Ini.WriteFloat(Section, Name, Value.toDouble());
        break;
    case TSettingType::Date:
        Ini.WriteDate(Section, Name, Value.toDate());
        break;
    case TSettingType::Time:
        Ini.WriteTime(Section, Name, Value.toTime());
        break;
    case TSettingType::DateTime:
        Ini.WriteDateTime(Section, Name, Value.toDateTime());
        break;
    }
}

void EnsureFolderOf(const QString& FileName)
{
    const QString folder = QFileInfo(FileName).absolutePath();
    // An existing folder returns here, before the permissions are touched, so whatever access it
    // was given stays.
    if (QFileInfo(folder).isDir())
        return;
    // mkpath also creates missing parent folders; the owner-only permissions below go to the last
    // folder alone.
    if (!QDir().mkpath(folder))
        throw EIniFileError(("Cannot create the folder \"" + folder + "\"").toStdString());
    // The settings folder holds the user's paths and choices: owner only.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Called while an earlier error is already propagating, so the write failure ends in the log and
// the first error is the one the caller sees.
void LogCloseFailure(const std::exception& E)
{
    AppLog().WriteLogException(QStringLiteral("Failed to write the settings file"), E);
}

} // namespace SettingsDetail
