#pragma once

// A user at the sign-in dialog, without the dialog: what AUser pastes (empty:
// Cancel) is exchanged as the dialog exchanges it, before the sign-in ends.

#include "uOAuth2.Authenticator.h"

#include <functional>

namespace cloud_test {

inline TAuthCodeRequester PastingUser(std::function<QString(const QString& Url, const QString& ServiceName)> AUser)
{
    return [AUser = std::move(AUser)](const QString& AUrl, const QString& AServiceName, const TAuthCodeExchange& AExchange) {
        const QString code = AUser(AUrl, AServiceName);
        if (!code.isEmpty())
            AExchange(code, {});
        return code;
    };
}

} // namespace cloud_test
