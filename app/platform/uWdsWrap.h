#pragma once

#include <QDate>
#include <QString>

#include <memory>
#include <vector>

// The driver-store tool's access to the system's driver packages. Linux has
// no driver store: the tool is unavailable and the main window hides it.

// One driver package of the store.
struct TDriverInfo
{
    QString OemInf;    // the name the package is stored under
    QString OrigInf;   // the package's own file name (not shown)
    QString Provider;
    QString DevClass;
    QDate Date;
    QString Version;
    qint64 Size = 0;
};
using TDriverInfoArray = std::vector<TDriverInfo>;

// Whether the driver-store tool can work here: never on Linux.
bool IsWdsAvailable();
// The packages of the store; empty on Linux.
TDriverInfoArray GetDriverList();
// Deletes one package (with force when AForce); false with the reason in
// AError when it fails. Always false on Linux.
bool DeleteDriver(const TDriverInfo& ADriver, bool AForce, QString& AError);

// ---- Test seam ---------------------------------------------------------------
// A store of packages standing in for the system's; tests install one to
// drive the tool's window. Production code never does.
class IWdsStore
{
public:
    virtual ~IWdsStore() = default;
    virtual TDriverInfoArray GetDriverList() = 0;
    virtual bool DeleteDriver(const TDriverInfo& ADriver, bool AForce, QString& AError) = 0;
};

// Installs AStore (null: none) and hands back the one it replaces.
std::shared_ptr<IWdsStore> SetWdsStore(std::shared_ptr<IWdsStore> AStore);
