// SPDX-License-Identifier: GPL-3.0-or-later
// The whole chain: the survey of this machine, its monitors on the offscreen platform, and the
// upload against the scripted server on 127.0.0.1.
#include "shared/jsondocumenthttppostsender.h"
#include "shared/machineidentifier.h"
#include "support/testhttpserver.h"
#include "systemsurvey/monitorvalueretriever.h"
#include "systemsurvey/systemsurveyasjsondocumentcreator.h"
#include "systemsurvey/systemsurveyuploader.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

#include <memory>

#include <unistd.h>

using namespace systemsurvey;
using testsupport::TResponse;

namespace {

// Fixed values, so the uploaded body can be compared byte for byte.
class TFixedRetriever : public TSystemSurveyValueRetriever
{
public:
    // The second monitor has no size and must be filtered out on the way, so the expected body
    // lists only the first.
    std::vector<TMonitorInformation> getMonitorsInformation() override
    {
        return {TMonitorInformation(1920, 1200, true, 60), TMonitorInformation(0, 0, false, 0)};
    }
    TCPUInformation getCPUInformation() override
    {
        TCPUInformation cpu;
        cpu.manufacturer = "AMD";
        cpu.brandName = "AMD Ryzen 7 5800X 8-Core Processor";
        // The chained assignments set all three flags to true and, on the next line, both counts
        // to 1.
        cpu.is64Bit = cpu.sse = cpu.sse2 = true;
        cpu.numaNodes = cpu.physicalProcessors = 1;
        cpu.cores = 8;
        cpu.logicalCores = 16;
        // A whole number in a double is written without a fraction, so the body contains 4850 and
        // not 4850.0.
        cpu.clockSpeed = 4850.0;
        return cpu;
    }
    TOperatingSystemInformation getOperatingSystemInformation() const override
    {
        return {"Linux", "Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64"};
    }
    unsigned long long getMainMemorySize() const override { return 34359738368ULL; }
    // driverVersion stays empty on purpose of the comparison: the converter then leaves out
    // deviceId as well, so 0x73ff doesn't appear in the expected body although it is set here. The
    // vendor 0x1002 appears as 4098.
    std::vector<TGPUInformation> getAllGPUInformation() const override
    {
        TGPUInformation gpu;
        gpu.deviceString = "Advanced Micro Devices, Inc. [AMD/ATI] Navi 23";
        gpu.videoMemorySize = 8573157376LL;
        gpu.vendorId = 0x1002;
        gpu.deviceId = 0x73ff;
        return {gpu};
    }
};

// Joins the real creator and the real converter and replaces only the source of the values, so the
// upload test covers everything between the retriever and the request body.
std::shared_ptr<TSystemSurveyAsJsonDocumentCreator> fixedDocumentCreator()
{
    return std::make_shared<TSystemSurveyAsJsonDocumentCreator>(
        std::make_shared<TSystemSurveyCreator>(std::make_shared<TFixedRetriever>()),
        std::make_shared<TSystemSurveyToJsonConverter>());
}

} // namespace

// The upload tests take their survey from fixed values or have none, while the last two tests read
// the real screens and the real machine. The latter can't compare with constants, so they ask the
// framework or the system for the same value and compare the two.
class TstSystemSurvey : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a server answer with the result the finished signal must carry and a pattern
    // for the log line. The patterns start with ^, so the message has to begin with that text.
    void upload_data()
    {
        QTest::addColumn<TResponse>("answer");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("logged");

        QTest::newRow("accepted") << TResponse::ok("{\"errorCode\":0}", "application/json") << true
                                  << "^System survey uploaded\\.";
        // The HTTP request itself succeeds here; the non-zero errorCode in the answer makes it a
        // failure, and the log must repeat the service's message and its code 7.
        QTest::newRow("refused by the service")
            << TResponse::ok("{\"errorCode\":7,\"errorMessage\":\"quota exceeded\"}", "application/json") << false
            << "^System survey upload failed: \"quota exceeded\" code 7 ";
        // An HTTP error is logged with code 0, so that code alone doesn't mean success; the
        // signal's argument and the message type tell the two apart.
        QTest::newRow("HTTP error") << TResponse::status(503) << false << "^System survey upload failed: .* code 0 ";
        // An answer that can't be read as JSON is reported with -100, apart from the codes that
        // the service sends itself.
        QTest::newRow("answer not JSON") << TResponse::ok("<html/>", "text/html") << false
                                         << "^System survey upload failed: .* code -100 ";
    }

    // One POST with the compact document; the outcome is only logged and nothing is retried.
    void upload()
    {
        QFETCH(TResponse, answer);
        QFETCH(bool, success);
        QFETCH(QString, logged);

        testsupport::TTestHttpServer server;
        QVERIFY(server.listen());
        // The route must be in place before the upload starts, since the answer is looked up when
        // the request arrives.
        server.setRoute("/survey", answer);

        auto sender = std::make_shared<shared::TJsonDocumentHttpPostSender>();
        TSystemSurveyUploader uploader(server.url("/survey"), fixedDocumentCreator(), sender);
        // The spy is connected before the request, so the signal can't be missed.
        QSignalSpy finished(&uploader, &shared::TJsonDocumentUploaderBase::finished);
        // The expected message has to be registered before it is logged. Qt Test also fails the
        // test if it doesn't arrive, so this line checks both the level (info for success, warning
        // for failure) and the text.
        QTest::ignoreMessage(success ? QtInfoMsg : QtWarningMsg, QRegularExpression(logged));
        uploader.requestsSystemSurveyAndUploadToServer();
        // wait runs the event loop, which the network traffic depends on, and returns false after
        // ten seconds without the signal.
        QVERIFY(finished.wait(10000));
        QTest::qWait(50); // room for a retry that must not come
        QCOMPARE(finished.count(), 1);
        // The signal's first argument is the success flag.
        QCOMPARE(finished.at(0).at(0).toBool(), success);

        const QList<testsupport::TRecordedRequest> requests = server.requests();
        // One request is expected for the failing rows too, so a second attempt after the 503
        // would show up here.
        QCOMPARE(requests.size(), 1);
        const testsupport::TRecordedRequest& request = requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QString("/survey"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));

        // QJsonObject keeps its keys sorted, upper case before lower case, so "NUMANumber" comes
        // before "brandName" and the text can be compared as bytes. Only the client ID depends on
        // the machine; it is filled in from the same function that the survey uses.
        const QByteArray expected =
            QByteArray(R"json({"clientID":"@ID@","cpu":{"64Bit":true,"NUMANumber":1,)json"
                       R"json("brandName":"AMD Ryzen 7 5800X 8-Core Processor","clockSpeed":4850,)json"
                       R"json("coreNumber":8,"logicalCoreNumber":16,"manufacturer":"AMD",)json"
                       R"json("physicalNumber":1,"sse":true,"sse2":true},"dataType":0,)json"
                       R"json("gpu":[{"deviceString":"Advanced Micro Devices, Inc. [AMD/ATI] Navi 23",)json"
                       R"json("vendorId":4098,"videoMemorySize":8573157376}],)json"
                       R"json("mainMemorySize":34359738368,"monitors":[{"height":1200,)json"
                       R"json("primary":true,"refreshRate":60,"width":1920}],)json"
                       R"json("operatingSystem":{"baseSystem":"Linux",)json"
                       R"json("name":"Debian GNU/Linux 12 (bookworm)","release":"6.1.0-18-amd64"}})json")
                .replace("@ID@", shared::TMachineIdentifier::getUniqueIdentifier().toLatin1());
        QCOMPARE(request.body, expected);
    }

    // Without a document creator the uploader must log a warning and stop before it contacts the
    // server.
    void uploaderWithoutDocumentCreatorSendsNothing()
    {
        testsupport::TTestHttpServer server;
        QVERIFY(server.listen());
        TSystemSurveyUploader uploader(server.url("/survey"), nullptr,
                                       std::make_shared<shared::TJsonDocumentHttpPostSender>());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no survey to send"));
        uploader.requestsSystemSurveyAndUploadToServer();
        // A request would be sent from the event loop, so the loop has to run for a moment before
        // a count of 0 proves anything.
        QTest::qWait(50);
        QCOMPARE(server.requestCount(), 0);
    }

    // The offscreen platform has one screen; every record follows the framework's screens.
    void monitorsFollowTheScreens()
    {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QVERIFY(!screens.isEmpty());
        const std::vector<TMonitorInformation> monitors = TMonitorValueRetriever::getAllMonitorsInformation();
        // Sizes are compared first, because the loop below indexes the monitors by screen
        // position.
        QCOMPARE(int(monitors.size()), screens.size());
        QCOMPARE(TMonitorValueRetriever::getNumberOfMonitors(), screens.size());
        // The primary monitor's ID is its index in the screen list, not an identifier of the
        // device.
        QCOMPARE(TMonitorValueRetriever::getPrimaryMonitorID(), screens.indexOf(QGuiApplication::primaryScreen()));
        for (int i = 0; i < screens.size(); ++i) {
            QCOMPARE(monitors[size_t(i)].width, static_cast<unsigned long>(screens[i]->geometry().width()));
            QCOMPARE(monitors[size_t(i)].height, static_cast<unsigned long>(screens[i]->geometry().height()));
            // The cast drops the fraction, so a screen at 59.94 Hz is expected as 59 and not as
            // 60.
            QCOMPARE(monitors[size_t(i)].refreshRate, static_cast<unsigned long>(screens[i]->refreshRate()));
            QCOMPARE(monitors[size_t(i)].primary, screens[i] == QGuiApplication::primaryScreen());
            QVERIFY(monitors[size_t(i)].isValid());
        }
        TMonitorInformation untouched(1, 2, true, 3);
        // With n screens the valid indexes are 0 to n - 1. Both n and -1 must return false and
        // leave the caller's record as it was, which the comparison below checks.
        QVERIFY(!TMonitorValueRetriever::getMoniorInformation(screens.size(), untouched));
        QVERIFY(!TMonitorValueRetriever::getMoniorInformation(-1, untouched));
        QVERIFY(untouched == TMonitorInformation(1, 2, true, 3));
    }

    // The survey of this machine: memory and logical cores agree with sysconf, the rest is plausible.
    void thisMachine()
    {
        // Memory (a balloon driver) and online CPUs may change while the survey runs: read both sides.
        const auto memoryNow = [] {
            return static_cast<unsigned long long>(sysconf(_SC_PHYS_PAGES))
                   * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
        };
        // These two reads and the two after the survey bracket it: a value that changes once in
        // between still matches one of the sides.
        const unsigned long long memoryBefore = memoryNow();
        const long cpusBefore = sysconf(_SC_NPROCESSORS_ONLN);
        const QJsonObject root = CreateSystemSurveyAsJsonDocument().object();
        const unsigned long long memoryAfter = memoryNow();
        const long cpusAfter = sysconf(_SC_NPROCESSORS_ONLN);
        // The default of -1 tells a missing key from a real 0.
        QCOMPARE(root.value("dataType").toInt(-1), 0);
        QCOMPARE(root.value("clientID").toString(), shared::TMachineIdentifier::getUniqueIdentifier());

        // JSON numbers come back as doubles, which are exact for whole numbers up to 2^53, so a
        // byte count of ordinary memory can be compared without a tolerance.
        const auto memory = static_cast<unsigned long long>(root.value("mainMemorySize").toDouble());
        QVERIFY2(memory == memoryBefore || memory == memoryAfter, qPrintable(QString::number(memory)));

        const QJsonObject os = root.value("operatingSystem").toObject();
        QCOMPARE(os.value("baseSystem").toString(), QString("Linux"));
        QCOMPARE(os.value("name").toString(), QSysInfo::prettyProductName());
        QCOMPARE(os.value("release").toString(), QSysInfo::kernelVersion());

        const QJsonObject cpu = root.value("cpu").toObject();
        // The upper bound for the cores below, which in turn bound the packages: 1 <= packages <=
        // cores <= logical CPUs.
        const int logical = cpu.value("logicalCoreNumber").toInt();
        QVERIFY2(logical == cpusBefore || logical == cpusAfter, qPrintable(QString::number(logical)));
        const int cores = cpu.value("coreNumber").toInt();
        const int packages = cpu.value("physicalNumber").toInt();
        QVERIFY2(cores >= 1 && cores <= logical, qPrintable(QString::number(cores)));
        QVERIFY2(packages >= 1 && packages <= cores, qPrintable(QString::number(packages)));
        // Zero is accepted for the nodes and for the clock speed, so a system that doesn't report
        // them still passes.
        QVERIFY(cpu.value("NUMANumber").toInt() >= 0);
        QVERIFY(cpu.value("clockSpeed").toDouble() >= 0);
        QVERIFY(!cpu.value("brandName").toString().isEmpty());
#if defined(__x86_64__)
        // Every x86-64 processor has SSE2, so both flags must be true in such a build; elsewhere
        // they aren't checked.
        QVERIFY(cpu.value("64Bit").toBool());
        QVERIFY(cpu.value("sse2").toBool());
#endif

        const QJsonArray gpus = root.value("gpu").toArray();
        // The list must hold at least one named record, even on a machine without a graphics card.
        QVERIFY(!gpus.isEmpty());
        for (const QJsonValue& gpu : gpus) {
            QVERIFY(!gpu.toObject().value("deviceString").toString().isEmpty());
            QVERIFY(gpu.toObject().value("videoMemorySize").toDouble() >= 0);
        }
        // The survey drops monitors without a size, so this equality also needs every screen to
        // have one.
        QCOMPARE(root.value("monitors").toArray().size(), QGuiApplication::screens().size());
        qInfo().noquote() << "This machine:" << QJsonDocument(root).toJson(QJsonDocument::Compact);
    }
};

// The screen list belongs to the GUI application object that this macro creates; the variant
// without a GUI would leave the monitor tests with no screens.
QTEST_MAIN(TstSystemSurvey)
#include "tst_systemsurvey.moc"
