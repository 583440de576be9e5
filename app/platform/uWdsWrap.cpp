/*
 * Forwards the driver-store calls to whichever store is installed, answering with an empty list or
 * false when there is none.
 */
#include "uWdsWrap.h"

#include <mutex>

namespace {

std::mutex StoreLock;

std::shared_ptr<IWdsStore>& Store()
{
    static std::shared_ptr<IWdsStore> store;
    return store;
}

std::shared_ptr<IWdsStore> CurrentStore()
{
    // The lock covers only copying the pointer; the copy keeps a store alive through a call even
    // if it is replaced meanwhile.
    std::lock_guard guard(StoreLock);
    return Store();
}

} // namespace

bool IsWdsAvailable() { return false; }

TDriverInfoArray GetDriverList()
{
    const std::shared_ptr<IWdsStore> store = CurrentStore();
    return store ? store->GetDriverList() : TDriverInfoArray{};
}

bool DeleteDriver(const TDriverInfo& ADriver, bool AForce, QString& AError)
{
    const std::shared_ptr<IWdsStore> store = CurrentStore();
    return store && store->DeleteDriver(ADriver, AForce, AError);
}

std::shared_ptr<IWdsStore> SetWdsStore(std::shared_ptr<IWdsStore> AStore)
{
    std::lock_guard guard(StoreLock);
    std::swap(Store(), AStore);
    return AStore;
}
