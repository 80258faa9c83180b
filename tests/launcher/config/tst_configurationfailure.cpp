// SPDX-License-Identifier: GPL-3.0-or-later
// Which words a failed main configuration gets: the player's connection or the CDN's answer.

#include "launcher/config/configurationfailure.h"

#include <QtTest>

using namespace vessa::launcher;

// Lets QTest store the enum in a data column and QFETCH read it back. It has to stand at global
// scope, before the first addColumn that uses the type.
Q_DECLARE_METATYPE(EConfigurationFailure)

class TestConfigurationFailure : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before classify() and then calls classify() once per row. The column names
    // and types here must match the QFETCH lines there, or the fetch aborts the test.
    void classify_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("code");
        QTest::addColumn<EConfigurationFailure>("failure");
        const auto reachable = EConfigurationFailure::NotReachable;
        const auto server = EConfigurationFailure::ServerError;
        QTest::newRow("player's network down blamed the publisher: name resolution")
            << QNetworkReply::HostNotFoundError << reachable;
        QTest::newRow("connection refused") << QNetworkReply::ConnectionRefusedError << reachable;
        QTest::newRow("connection reset") << QNetworkReply::RemoteHostClosedError << reachable;
        // Two different codes stand for an answer that took too long, and both must count as the
        // player's connection.
        QTest::newRow("no answer in time") << QNetworkReply::TimeoutError << reachable;
        QTest::newRow("transfer time-out") << QNetworkReply::OperationCanceledError << reachable;
        QTest::newRow("network session down") << QNetworkReply::TemporaryNetworkFailureError << reachable;
        QTest::newRow("proxy refused") << QNetworkReply::ProxyConnectionRefusedError << reachable;
        QTest::newRow("404") << QNetworkReply::ContentNotFoundError << server;
        QTest::newRow("403") << QNetworkReply::ContentAccessDenied << server;
        QTest::newRow("503") << QNetworkReply::ServiceUnavailableError << server;
        QTest::newRow("500") << QNetworkReply::InternalServerError << server;
        // A failed handshake means a host did answer, so it is grouped with the server errors
        // although no document arrived.
        QTest::newRow("TLS handshake failed: the CDN's certificate")
            << QNetworkReply::SslHandshakeFailedError << server;
        // NoError is the case where the transfer worked and the content could not be used, so
        // checking the connection would not help the player.
        QTest::newRow("document arrived but unusable") << QNetworkReply::NoError << server;
    }

    void classify()
    {
        QFETCH(QNetworkReply::NetworkError, code);
        QFETCH(EConfigurationFailure, failure);
        QCOMPARE(classifyConfigurationFailure(code), failure);
    }

    // Checks key words instead of whole sentences, so the texts may be reworded as long as only
    // the server text speaks of maintenance.
    void textsTellTheCausesApart()
    {
        const QString unreachable = configurationFailureText(EConfigurationFailure::NotReachable);
        const QString server = configurationFailureText(EConfigurationFailure::ServerError);
        QVERIFY(unreachable.contains(QLatin1String("check your internet connection")));
        QVERIFY(!unreachable.contains(QLatin1String("maintenance")));
        QVERIFY(server.contains(QLatin1String("maintenance")));
    }
};

QTEST_GUILESS_MAIN(TestConfigurationFailure)
#include "tst_configurationfailure.moc"
