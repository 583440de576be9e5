#pragma once

// The general settings store: typed properties registered in a table, read
// from and written to an INI file (the application's own settings are
// uAppSettings).

#include "Common.IniFile.h"
#include "Common.MainThread.h"
#include "Common.Messaging.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// How a persistent property is converted to and from its INI text.
enum class TSettingType { Boolean, String, Integer, Int64, Enum, Float, Date, Time, DateTime };

// nsUser follows NotifyOnChange; nsEnable and nsDisable override it.
enum TNotificationsStatus : int { nsUser, nsEnable, nsDisable };

// The default settings file: <data folder>/Korvane/Korvane.appsettings,
// computed once.
QString DefaultSettingsFilePath();

namespace SettingsDetail {

template <typename V>
constexpr TSettingType SettingTypeOf()
{
    if constexpr (std::is_same_v<V, bool>)
        return TSettingType::Boolean;
    else if constexpr (std::is_same_v<V, QString>)
        return TSettingType::String;
    else if constexpr (std::is_same_v<V, int>)
        return TSettingType::Integer;
    else if constexpr (std::is_same_v<V, qint64>)
        return TSettingType::Int64;
    else if constexpr (std::is_same_v<V, double>)
        return TSettingType::Float;
    else if constexpr (std::is_same_v<V, QDate>)
        return TSettingType::Date;
    else if constexpr (std::is_same_v<V, QTime>)
        return TSettingType::Time;
    else if constexpr (std::is_same_v<V, QDateTime>)
        return TSettingType::DateTime;
    else
        static_assert(sizeof(V) == 0, "unsupported settings property type (enumerations use MakeEnum)");
}

// Reads the member through a data member pointer or calls the getter.
template <typename V, typename T, typename G>
V GetVia(const T& Obj, const G& Getter)
{
    return static_cast<V>(std::invoke(Getter, Obj));
}

// Assigns through a data member pointer or calls the setter.
template <typename V, typename T, typename S>
void SetVia(T& Obj, const S& Setter, V Value)
{
    if constexpr (std::is_member_object_pointer_v<S>)
        Obj.*Setter = std::move(Value);
    else
        std::invoke(Setter, Obj, std::move(Value));
}

} // namespace SettingsDetail

// One row of a settings class's registration table: where a property lives
// in the file, its type and default, and how to get and set it. The table is
// the one source that reset, load, save and the change messages read.
//
// A property is set through its setter on reset and load (so setters with
// side effects run, as they would for a user's change) and read through its
// getter on save.
template <typename T>
struct TSettingsProperty
{
    QString Name;      // the property's name; OnlyValues filters by it (exact)
    QString Section;   // empty: the section named after the settings class
    QString Key;       // empty: the key is Name
    TSettingType Type = TSettingType::String;
    QVariant Default;  // typed: bool, QString, int, qint64 (also enum ordinals), double, QDate, QTime, QDateTime
    // Accepted values of an Enum (always set) or Integer/Int64 (optional); a
    // stored value outside it is rejected and the current value kept.
    std::optional<std::pair<qint64, qint64>> Range;
    bool Persistent = true;   // false: only reset to its default, never stored
    std::function<QVariant(const T&)> Get;
    std::function<void(T&, const QVariant&)> Set;   // empty: read-only, never reset or loaded

    QString SectionFor(const QString& ClassSection) const { return Section.isEmpty() ? ClassSection : Section; }
    QString KeyName() const { return Key.isEmpty() ? Name : Key; }

    // A property of type V (bool, QString, int, qint64, double, QDate, QTime,
    // QDateTime). Getter: a data member pointer or a const member function;
    // Setter: a data member pointer or a member function taking V.
    template <typename V, typename G, typename S>
    static TSettingsProperty Make(QString AName, QString ASection, QString AKey, V ADefault, G Getter, S Setter)
    {
        TSettingsProperty p;
        p.Name = std::move(AName);
        p.Section = std::move(ASection);
        p.Key = std::move(AKey);
        p.Type = SettingsDetail::SettingTypeOf<V>();
        p.Default = QVariant::fromValue(ADefault);
        p.Get = [Getter](const T& Obj) { return QVariant::fromValue(SettingsDetail::GetVia<V>(Obj, Getter)); };
        p.Set = [Setter](T& Obj, const QVariant& Value) { SettingsDetail::SetVia<V>(Obj, Setter, Value.value<V>()); };
        return p;
    }

    // The same, for a plain field read and written directly.
    template <typename V, typename F>
    static TSettingsProperty Make(QString AName, QString ASection, QString AKey, V ADefault, F Field)
    {
        static_assert(std::is_member_object_pointer_v<F>);
        return Make<V>(std::move(AName), std::move(ASection), std::move(AKey), std::move(ADefault), Field, Field);
    }

    // An enumeration, stored as its ordinal; AMin..AMax is the valid range.
    template <typename E, typename G, typename S>
    static TSettingsProperty MakeEnum(QString AName, QString ASection, QString AKey, E ADefault, E AMin, E AMax,
                                      G Getter, S Setter)
    {
        static_assert(std::is_enum_v<E>);
        TSettingsProperty p;
        p.Name = std::move(AName);
        p.Section = std::move(ASection);
        p.Key = std::move(AKey);
        p.Type = TSettingType::Enum;
        p.Default = QVariant::fromValue(static_cast<qint64>(ADefault));
        p.Range = std::make_pair(static_cast<qint64>(AMin), static_cast<qint64>(AMax));
        p.Get = [Getter](const T& Obj) {
            return QVariant::fromValue(static_cast<qint64>(SettingsDetail::GetVia<E>(Obj, Getter)));
        };
        p.Set = [Setter](T& Obj, const QVariant& Value) {
            SettingsDetail::SetVia<E>(Obj, Setter, static_cast<E>(Value.value<qint64>()));
        };
        return p;
    }

    template <typename E, typename F>
    static TSettingsProperty MakeEnum(QString AName, QString ASection, QString AKey, E ADefault, E AMin, E AMax,
                                      F Field)
    {
        static_assert(std::is_member_object_pointer_v<F>);
        return MakeEnum<E>(std::move(AName), std::move(ASection), std::move(AKey), ADefault, AMin, AMax, Field, Field);
    }

    // Limits an Integer or Int64 property to AMin..AMax.
    TSettingsProperty& WithRange(qint64 AMin, qint64 AMax)
    {
        Range = std::make_pair(AMin, AMax);
        return *this;
    }

    // Reset to its default but not kept in the file.
    TSettingsProperty& NotStored()
    {
        Persistent = false;
        return *this;
    }
};

// Non-template helpers of the store.
namespace SettingsDetail {
// Loads one value typed by the type of Value (QVariant bool, QString, int,
// qlonglong, double, QDate, QTime, QDateTime); other types stay as they are.
void LoadVariant(QVariant& Value, const QString& Section, const QString& Name, const TMemIniFile& Ini);
void SaveVariant(const QVariant& Value, const QString& Section, const QString& Name, TMemIniFile& Ini);
// Reads one registered value with Current as its default; an enumeration or
// ranged value outside its range keeps Current.
QVariant LoadTyped(TSettingType Type, const std::optional<std::pair<qint64, qint64>>& Range, const QVariant& Current,
                   const QString& Section, const QString& Name, const TMemIniFile& Ini);
void SaveTyped(TSettingType Type, const QVariant& Value, const QString& Section, const QString& Name,
               TMemIniFile& Ini);
// Creates the settings file's folder (owner-only when it is new); raises
// EIniFileError when it cannot.
void EnsureFolderOf(const QString& FileName);
void LogCloseFailure(const std::exception& E);
} // namespace SettingsDetail

// The settings store: keeps the registered properties of the concrete
// settings class T in an INI file, resets them to their defaults, and sends a
// TMsg (no payload, default-constructible, derived from TMessageBase) through
// the default message manager, on the main thread, after a reset or a load.
//
// T derives from TSettings<T, TMsg> and provides
//     static QString ClassName();   // section of properties registered without one
//     static const std::vector<TSettingsProperty<T>>& PersistentProperties();
// and a default constructor reachable from this class. Instances are made by
// Create (or Current), which run the reset of the most derived class.
//
// An override of LoadFromIni that reads sections of its own calls
// LoadPersistentProperties, reads its sections, then NotifyChanged, so the
// message follows the whole load; a SaveToIni override calls
// SavePersistentProperties, writes its sections, then Ini->UpdateFile(); a
// ResetToDefaults override brackets the inherited one with
// DisableNotifications and RestoreNotifications and ends with NotifyChanged.
//
// File-system errors of load and save raise (EIniFileError, or whatever an
// override raises); the file is closed first. Everything runs on the main
// thread; the store has no lock.
template <typename T, typename TMsg>
class TSettings
{
public:
    using TProperty = TSettingsProperty<T>;

    virtual ~TSettings() = default;
    TSettings(const TSettings&) = delete;
    TSettings& operator=(const TSettings&) = delete;

    // The process-wide instance, created on the first call.
    static T& Current()
    {
        static const std::unique_ptr<T> Instance = Create();
        return *Instance;
    }

    // A new settings object: reset to defaults (no message, since
    // notifications are still off then), status nsUser, NotifyOnChange set.
    static std::unique_ptr<T> Create(bool AEnableNotifications = true)
    {
        std::unique_ptr<T> obj(new T());
        obj->ResetToDefaults(false);
        obj->FNotificationsStatus = nsUser;
        obj->FEnableNotifications = AEnableNotifications;
        return obj;
    }

    static std::unique_ptr<T> Create(const QString& AFileName, bool AEnableNotifications)
    {
        auto obj = Create(AEnableNotifications);
        obj->FFileName = AFileName;
        return obj;
    }

    bool NotifyOnChange() const { return FEnableNotifications; }
    void SetNotifyOnChange(bool Value) { FEnableNotifications = Value; }
    const QString& FileName() const { return FFileName; }
    QVariantMap& RawValues() { return FRawValues; }
    const QVariantMap& RawValues() const { return FRawValues; }

    // Every registered property to its default, raw values emptied, then the
    // change message. IsUserAction is for the concrete class.
    virtual void ResetToDefaults(bool IsUserAction)
    {
        ResetPersistentProperties();
        FRawValues.clear();
        NotifyChanged();
    }

    virtual void LoadFromFile(const QString& AFileName, const QStringList& OnlyValues = {})
    {
        FFileName = AFileName;
        LoadSettings(OnlyValues);
    }

    // Reads the INI text from the stream's current position; the file name is
    // cleared. Nothing is written back.
    virtual void LoadFromStream(QIODevice& Stream, const QStringList& OnlyValues = {})
    {
        FFileName.clear();
        TMemIniFile ini;
        ini.SetText(Stream.readAll());
        LoadFromIni(&ini, OnlyValues);
    }

    // Opens the settings file (creating it with every default when missing),
    // loads it and closes it, which writes it back in the store's own form.
    // An empty OnlyValues means every property.
    virtual void LoadSettings(const QStringList& OnlyValues = {})
    {
        TMemIniFile* ini = OpenIniFile();
        try {
            LoadFromIni(ini, OnlyValues);
        } catch (...) {
            CloseIniFileAfterError();
            throw;
        }
        CloseIniFile();
    }

    // Loads the registered properties (OnlyValues filters by name), then the
    // change message. Does nothing without an INI object.
    virtual void LoadFromIni(TMemIniFile* Ini, const QStringList& OnlyValues)
    {
        if (!Ini)
            return;
        LoadPersistentProperties(*Ini, OnlyValues);
        NotifyChanged();
    }

    // Reads every key of Section into Dictionary: a key already present is
    // read typed like its entry, any other as a string. Without an INI object
    // the settings file is opened for the duration.
    virtual void LoadDictionary(const QString& Section, QVariantMap& Dictionary, TMemIniFile* Ini)
    {
        WithIni(Ini, [&](TMemIniFile& ini) {
            for (const QString& key : ini.ReadSection(Section)) {
                auto it = Dictionary.find(key);
                if (it != Dictionary.end())
                    SettingsDetail::LoadVariant(*it, Section, key, ini);
                else
                    Dictionary.insert(key, ini.ReadString(Section, key, QString()));
            }
        });
    }

    virtual void SaveSettings()
    {
        if (FFileName.isEmpty())
            FFileName = SettingsFilePath();
        SaveToFile(FFileName);
    }

    // Writes the registered properties, then writes the INI object back.
    virtual void SaveToIni(TMemIniFile* Ini)
    {
        if (!Ini)
            return;
        SavePersistentProperties(*Ini);
        Ini->UpdateFile();
    }

    // Saves into AFileName; FileName is the same afterwards as before.
    virtual void SaveToFile(const QString& AFileName)
    {
        struct TRestore
        {
            QString& Target;
            QString Saved;
            ~TRestore() { Target = Saved; }
        } restore{FFileName, FFileName};
        FFileName = AFileName;
        TMemIniFile* ini = OpenIniFile();
        try {
            SaveToIni(ini);
        } catch (...) {
            CloseIniFileAfterError();
            throw;
        }
        CloseIniFile();
    }

    // Writes the INI text (what the stream held from its current position,
    // updated) into the stream from its start and cuts it there.
    virtual void SaveToStream(QIODevice* Stream)
    {
        if (!Stream)
            return;
        TMemIniFile ini(Stream);
        SaveToIni(&ini);
    }

    // Writes every entry of Dictionary into Section, then writes the INI
    // object back. Without an INI object the settings file is opened for the
    // duration.
    virtual void SaveDictionary(const QString& Section, const QVariantMap& Dictionary, TMemIniFile* Ini)
    {
        WithIni(Ini, [&](TMemIniFile& ini) {
            for (auto it = Dictionary.cbegin(); it != Dictionary.cend(); ++it)
                SettingsDetail::SaveVariant(it.value(), Section, it.key(), ini);
            ini.UpdateFile();
        });
    }

    // One value typed by its QVariant type. Without an INI object LoadValue
    // empties Value and SaveValue does nothing.
    static void LoadValue(QVariant& Value, const QString& Section, const QString& Name, const TMemIniFile* Ini)
    {
        if (!Ini) {
            Value = QVariant();
            return;
        }
        SettingsDetail::LoadVariant(Value, Section, Name, *Ini);
    }

    static void SaveValue(const QVariant& Value, const QString& Section, const QString& Name, TMemIniFile* Ini)
    {
        if (Ini)
            SettingsDetail::SaveVariant(Value, Section, Name, *Ini);
    }

    void EnableNotifications() { FNotificationsStatus = nsEnable; }
    void DisableNotifications() { FNotificationsStatus = nsDisable; }
    void RestoreNotifications() { FNotificationsStatus = nsUser; }
    TNotificationsStatus NotificationsStatus() const { return FNotificationsStatus; }

protected:
    TSettings() = default;

    // The pieces of reset, load and save without the message and the
    // write-back, for an override that handles its own sections in between
    // and then calls NotifyChanged once.
    void ResetPersistentProperties()
    {
        T& self = Self();
        for (const TProperty& prop : T::PersistentProperties())
            if (prop.Set)
                prop.Set(self, prop.Default);
    }

    void LoadPersistentProperties(const TMemIniFile& Ini, const QStringList& OnlyValues)
    {
        T& self = Self();
        const QString classSection = T::ClassName();
        for (const TProperty& prop : T::PersistentProperties()) {
            if (!prop.Persistent || !prop.Set)
                continue;
            if (!OnlyValues.isEmpty() && !OnlyValues.contains(prop.Name, Qt::CaseSensitive))
                continue;
            const QVariant value = SettingsDetail::LoadTyped(prop.Type, prop.Range, prop.Get(self),
                                                             prop.SectionFor(classSection), prop.KeyName(), Ini);
            prop.Set(self, value);
        }
    }

    void SavePersistentProperties(TMemIniFile& Ini) const
    {
        const T& self = static_cast<const T&>(*this);
        const QString classSection = T::ClassName();
        for (const TProperty& prop : T::PersistentProperties())
            if (prop.Persistent)
                SettingsDetail::SaveTyped(prop.Type, prop.Get(self), prop.SectionFor(classSection), prop.KeyName(),
                                          Ini);
    }

    // Sends TMsg when (NotifyOnChange and status nsUser) or status nsEnable.
    void NotifyChanged()
    {
        const bool send = (FEnableNotifications && FNotificationsStatus == nsUser) || FNotificationsStatus == nsEnable;
        if (!send)
            return;
        const void* sender = static_cast<const T*>(this);
        Synchronize([sender] { TMessageManager::DefaultManager().SendMessage(sender, TMsg()); });
    }

    // Opens the settings file for a load or a save and returns its INI view.
    // A missing file (and its folder) is created and receives SaveToIni at
    // once, so a new file starts with every default. Nested opens share the
    // one INI object; only the outermost close writes it back.
    TMemIniFile* OpenIniFile()
    {
        if (FIni) {
            ++FIniDepth;
            return FIni.get();
        }
        if (FFileName.isEmpty())
            FFileName = SettingsFilePath();
        const bool exists = QFileInfo::exists(FFileName);
        if (!exists)
            SettingsDetail::EnsureFolderOf(FFileName);
        FIni = std::make_unique<TMemIniFile>(FFileName);   // raises when the file cannot be read
        FIniDepth = 1;
        if (!exists) {
            try {
                SaveToIni(FIni.get());
            } catch (...) {
                CloseIniFileAfterError();
                throw;
            }
        }
        return FIni.get();
    }

    // Writes the INI text back to the file and closes it. Raises when the
    // write fails; the INI object is closed all the same.
    void CloseIniFile()
    {
        if (!FIni || --FIniDepth > 0)
            return;
        std::unique_ptr<TMemIniFile> ini = std::move(FIni);
        ini->UpdateFile();
    }

    // The INI object while the file is open, else null.
    TMemIniFile* Ini() const { return FIni.get(); }

    static QString SettingsFilePath() { return DefaultSettingsFilePath(); }

private:
    T& Self() { return static_cast<T&>(*this); }

    // Closes after an error is already on its way: a failing write-back is
    // logged, never raised over the first error.
    void CloseIniFileAfterError() noexcept
    {
        try {
            CloseIniFile();
        } catch (const std::exception& e) {
            SettingsDetail::LogCloseFailure(e);
        } catch (...) {
        }
    }

    template <typename Fn>
    void WithIni(TMemIniFile* Ini, Fn&& Body)
    {
        if (Ini) {
            Body(*Ini);
            return;
        }
        TMemIniFile* ini = OpenIniFile();
        try {
            Body(*ini);
        } catch (...) {
            CloseIniFileAfterError();
            throw;
        }
        CloseIniFile();
    }

    std::unique_ptr<TMemIniFile> FIni;
    int FIniDepth = 0;
    QString FFileName;
    bool FEnableNotifications = false;
    TNotificationsStatus FNotificationsStatus = nsUser;
    QVariantMap FRawValues;
};
