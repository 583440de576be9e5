#pragma once

// A publisher key pair made for a test, as the release tooling would hold it:
// signs update packages with Ed25519 and gives the public key as the
// settings keep it (base64 of the raw 32 bytes).

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <memory>

namespace korvane::test {

struct TPKeyFree { void operator()(EVP_PKEY* Key) const { EVP_PKEY_free(Key); } };
using TPKey = std::unique_ptr<EVP_PKEY, TPKeyFree>;

// A publisher key pair made for the test, as the release tooling would hold it.
class TPublisher
{
public:
    TPublisher()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                         EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &key) == 1)
            FKey.reset(key);
    }

    QString PublicKeyBase64() const
    {
        unsigned char raw[32];
        size_t size = sizeof raw;
        if (!FKey || EVP_PKEY_get_raw_public_key(FKey.get(), raw, &size) != 1)
            return {};
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), qsizetype(size)).toBase64());
    }

    QByteArray Sign(const QByteArray& Data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        unsigned char sig[64];
        size_t size = sizeof sig;
        if (!FKey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, FKey.get()) != 1
            || EVP_DigestSign(ctx.get(), sig, &size, reinterpret_cast<const unsigned char*>(Data.constData()),
                              size_t(Data.size())) != 1)
            return {};
        return QByteArray(reinterpret_cast<const char*>(sig), qsizetype(size));
    }

private:
    TPKey FKey;
};

} // namespace korvane::test
