#pragma once

// An HTTPS server on 127.0.0.1 inside the test process, with a certificate
// made for it that the process's TLS configuration is told to trust. It is
// served by whatever event loop runs on the main thread (a client waiting in
// its own loop, or a test waiting with QTest::qWaitFor).

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QString>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace korvane::test {

// A self-signed certificate for 127.0.0.1 and its key, as PEM text.
struct TTestCertificate
{
    QByteArray CertificatePem;
    QByteArray KeyPem;

    static TTestCertificate Make()
    {
        TTestCertificate made;
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
        if (!key || !cert)
            return made;
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert.get(), name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                         std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            if (ext != nullptr) {
                X509_add_ext(cert.get(), ext, -1);
                X509_EXTENSION_free(ext);
            }
        }
        if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
            return made;
        const auto pem = [](const std::function<int(BIO*)>& AWrite) {
            std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
            AWrite(bio.get());
            char* data = nullptr;
            const long size = BIO_get_mem_data(bio.get(), &data);
            return QByteArray(data, size);
        };
        made.CertificatePem = pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
        made.KeyPem = pem([&](BIO* b) {
            return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
        return made;
    }
};

class THttpsTestServer
{
public:
    // Answer gets the request (head and body) and answers the raw response;
    // an empty answer leaves the connection open and silent.
    using TAnswer = std::function<QByteArray(const QByteArray& Request)>;

    explicit THttpsTestServer(TAnswer Answer) : FAnswer(std::move(Answer))
    {
        static const TTestCertificate made = TTestCertificate::Make();
        const QSslCertificate certificate(made.CertificatePem, QSsl::Pem);
        QSslConfiguration server = QSslConfiguration::defaultConfiguration();
        server.setLocalCertificate(certificate);
        server.setPrivateKey(QSslKey(made.KeyPem, QSsl::Ec, QSsl::Pem));
        server.setPeerVerifyMode(QSslSocket::VerifyNone);
        FServer.setSslConfiguration(server);
        // The client side of this process trusts the certificate.
        QSslConfiguration client = QSslConfiguration::defaultConfiguration();
        if (!client.caCertificates().contains(certificate)) {
            client.addCaCertificate(certificate);
            QSslConfiguration::setDefaultConfiguration(client);
        }
        QObject::connect(&FServer, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                const auto serve = [this, socket, buffer] {
                    *buffer += socket->readAll();
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    ++FRequestCount;
                    FRequests << *buffer;
                    const QByteArray answer = FAnswer(*buffer);
                    buffer->clear();
                    if (answer.isEmpty())
                        return;
                    socket->write(answer);
                    socket->disconnectFromHost();
                };
                QObject::connect(socket, &QTcpSocket::readyRead, socket, serve);
                if (socket->bytesAvailable() > 0)
                    serve();
            }
        });
        FServer.listen(QHostAddress::LocalHost);
    }

    bool Listening() const { return FServer.isListening(); }
    QString Url(const QString& Path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(Path);
    }
    QString PlainUrl(const QString& Path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(Path);
    }
    const QList<QByteArray>& Requests() const { return FRequests; }
    int RequestCount() const { return FRequestCount; }

    // A response with the status, optional extra header lines and the body;
    // the length is announced only when WithLength is set.
    static QByteArray Response(int Status, const QByteArray& Body, bool WithLength = true,
                               const QByteArray& Headers = QByteArray())
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(Status) + " X\r\nConnection: close\r\n" + Headers;
        if (WithLength)
            head += "Content-Length: " + QByteArray::number(Body.size()) + "\r\n";
        return head + "\r\n" + Body;
    }

private:
    QSslServer FServer;
    TAnswer FAnswer;
    QList<QByteArray> FRequests;
    int FRequestCount = 0;
};

} // namespace korvane::test
