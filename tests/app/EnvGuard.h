#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Sets (or, with no value, unsets) an environment variable for one scope and
// puts the previous state back.
class TEnvGuard final
{
public:
    TEnvGuard(const char* Name, const std::optional<QString>& Value) : FName(Name)
    {
        if (qEnvironmentVariableIsSet(Name))
            FOld = qgetenv(Name);
        if (Value)
            qputenv(Name, Value->toUtf8());
        else
            qunsetenv(Name);
    }
    ~TEnvGuard()
    {
        if (FOld)
            qputenv(FName.constData(), *FOld);
        else
            qunsetenv(FName.constData());
    }
    TEnvGuard(const TEnvGuard&) = delete;
    TEnvGuard& operator=(const TEnvGuard&) = delete;

private:
    QByteArray FName;
    std::optional<QByteArray> FOld;
};
