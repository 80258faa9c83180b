// SPDX-License-Identifier: GPL-3.0-or-later
// Assembling and converting a survey: the document the service receives, its presence rules, the
// monitor filter and the order in which the creator asks for values.
#include "shared/machineidentifier.h"
#include "systemsurvey/systemsurveyasjsondocumentcreator.h"
#include "systemsurvey/systemsurveycreator.h"
#include "systemsurvey/systemsurveytojsonconverter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace systemsurvey;
using TConverter = systemsurvey::TSystemSurveyToJsonConverter;

// Checks how survey values become the JSON document, using fixed records instead of values from
// the machine. sampleCpu, gpu and sampleSurvey build the records that the converter and equality
// tests share. TRecordingRetriever feeds the creator tests and notes the order of its calls. The
// creator tests compare whole surveys with ==, so they can only be relied on as far as the
// equality tests at the end hold. The metatype declarations come first because the data functions
// put these types into test columns.
Q_DECLARE_METATYPE(systemsurvey::TGPUInformation)
Q_DECLARE_METATYPE(std::vector<systemsurvey::TMonitorInformation>)

namespace {

// The four counts 1, 2, 8 and 16 all differ, and sse differs from sse2, so a converter that swaps
// two of these fields fails the comparison in fullSurvey.
TCPUInformation sampleCpu()
{
    TCPUInformation cpu;
    cpu.manufacturer = "Intel";
    cpu.brandName = "Intel(R) Core(TM) i7-4770HQ CPU @ 2.20GHz";
    cpu.is64Bit = true;
    cpu.sse = true;
    cpu.sse2 = false;
    cpu.numaNodes = 1;
    cpu.physicalProcessors = 2;
    cpu.cores = 8;
    cpu.logicalCores = 16;
    // A half is exact in binary, so the speed survives the way through JSON text and can be
    // compared for equality.
    cpu.clockSpeed = 2200.5;
    return cpu;
}

// Takes the values in the order name, memory, vendor, device, driver. Vendor and device have the
// same type, so swapping them in a call compiles without complaint.
TGPUInformation gpu(const QString& name, qint64 memory, quint32 vendor, quint32 device, const QString& driver)
{
    TGPUInformation record;
    record.deviceString = name;
    record.videoMemorySize = memory;
    record.vendorId = vendor;
    record.deviceId = device;
    record.driverVersion = driver;
    return record;
}

// The two graphics records cover both shapes in one survey: one with every value, and one fallback
// record whose IDs and driver version must be left out of the document.
TSystemSurvey sampleSurvey()
{
    return TSystemSurvey({TMonitorInformation(2560, 1440, true, 144), TMonitorInformation(1920, 1080, false, 59)},
                         {"Linux", "Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64"}, 17179869184ULL, sampleCpu(),
                         {gpu("NVIDIA Corporation TU117M", 4294967296LL, 0x10de, 0x1f99, "nvidia 535.104.05"),
                          gpu("not found", 0, 0, 0, QString())});
}

// Records every call, so the order in which the creator asks can be checked.
class TRecordingRetriever : public TSystemSurveyValueRetriever
{
public:
    std::vector<TMonitorInformation> getMonitorsInformation() override
    {
        calls << "monitors";
        return monitors;
    }
    TCPUInformation getCPUInformation() override
    {
        calls << "cpu";
        return sampleCpu();
    }
    // Returns a null release, which lets the creator test check that the key is missing from the
    // finished document.
    TOperatingSystemInformation getOperatingSystemInformation() const override
    {
        calls << "os";
        return {"Mac", "macOS 10.15", QString()};
    }
    unsigned long long getMainMemorySize() const override
    {
        calls << "memory";
        return 8589934592ULL;
    }
    std::vector<TGPUInformation> getAllGPUInformation() const override
    {
        calls << "gpu";
        return {gpu("AMD Radeon Pro 5500M", 8589934592LL, 0, 0, QString())};
    }

    // Filled in by a test before it creates a survey; when left empty, the survey has no monitors.
    std::vector<TMonitorInformation> monitors;
    // Three of the getters are const and still have to record their call, so the list is mutable.
    // It grows with every survey made from the same retriever.
    mutable QStringList calls;
};

} // namespace

class TstSystemSurveyConverter : public QObject
{
    Q_OBJECT

private slots:
    // Compares the complete document, so a missing, additional or renamed key fails as well as a
    // wrong value.
    void fullSurvey()
    {
        const QByteArray expected = R"json({
            "dataType": 0,
            "clientID": "@ID@",
            "monitors": [
                {"width": 2560, "height": 1440, "primary": true, "refreshRate": 144},
                {"width": 1920, "height": 1080, "primary": false, "refreshRate": 59}
            ],
            "operatingSystem": {"baseSystem": "Linux", "name": "Debian GNU/Linux 12 (bookworm)",
                                "release": "6.1.0-18-amd64"},
            "mainMemorySize": 17179869184,
            "cpu": {"manufacturer": "Intel", "brandName": "Intel(R) Core(TM) i7-4770HQ CPU @ 2.20GHz",
                    "64Bit": true, "sse": true, "sse2": false, "NUMANumber": 1, "physicalNumber": 2,
                    "coreNumber": 8, "logicalCoreNumber": 16, "clockSpeed": 2200.5},
            "gpu": [
                {"deviceString": "NVIDIA Corporation TU117M", "videoMemorySize": 4294967296, "vendorId": 4318,
                 "deviceId": 8089, "driverVersion": "nvidia 535.104.05"},
                {"deviceString": "not found", "videoMemorySize": 0}
            ]
        })json";
        const QString identifier = shared::TMachineIdentifier::getUniqueIdentifier();
        // A wrong identifier length would otherwise go unnoticed, as both documents take the
        // identifier from the same function.
        QCOMPARE(identifier.size(), 40);
        QJsonParseError error;
        const QJsonDocument want =
            QJsonDocument::fromJson(QByteArray(expected).replace("@ID@", identifier.toLatin1()), &error);
        // Catches a typing error in the expected text, which would otherwise give a null document
        // and a confusing mismatch below.
        QCOMPARE(error.error, QJsonParseError::NoError);

        const QJsonDocument got = TConverter::convertSystemSurvey(sampleSurvey());
        // The comparison works on parsed values, so neither the key order nor the spacing of the
        // expected text matters.
        QCOMPARE(got, want);
        // The delegating entry point is the one the document creator calls.
        QCOMPARE(TConverter().convertSystemSurveyDelegated(sampleSurvey()), want);
        // Large sizes stay exact integers in the compact text the service receives.
        const QByteArray compact = got.toJson(QJsonDocument::Compact);
        QVERIFY(compact.contains("\"mainMemorySize\":17179869184"));
        // 4294967296 is 2^32, the first value that no longer fits into 32 bits; a narrowed size
        // would show up here as 0.
        QVERIFY(compact.contains("\"videoMemorySize\":4294967296"));
        QVERIFY(compact.contains("\"dataType\":0"));
    }

    void releaseOnlyWhenNotEmpty_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<bool>("present");
        QTest::newRow("kernel release") << "6.1.0-18-amd64" << true;
        // Empty and null strings are different states of a QString, and both must leave the key
        // out.
        QTest::newRow("empty release leaves the key out") << "" << false;
        QTest::newRow("null release leaves the key out") << QString() << false;
    }

    void releaseOnlyWhenNotEmpty()
    {
        QFETCH(QString, release);
        QFETCH(bool, present);
        // Only the release changes between the rows; the other two keys must be there each time.
        const QJsonObject object = TConverter::convertOperatingSystemInformation({"Mac", "macOS 11.2", release});
        QCOMPARE(object.contains(TConverter::FIELD_OS_RELEASE), present);
        QCOMPARE(object.value(TConverter::FIELD_OS_BASE_NAME).toString(), QString("Mac"));
        QCOMPARE(object.value(TConverter::FIELD_OS_NAME).toString(), QString("macOS 11.2"));
        // The size check rules out further keys: three with a release, two without.
        QCOMPARE(object.size(), present ? 3 : 2);
    }

    // The columns hold a record and the exact object expected from it. The two IDs follow
    // different rules: vendorId depends on its own value, deviceId on the driver version.
    void graphicsPresenceRules_data()
    {
        QTest::addColumn<TGPUInformation>("record");
        QTest::addColumn<QString>("expected");

        QTest::newRow("all values") << gpu("Radeon", 1024, 0x1002, 0x73ff, "amdgpu 6.1")
                                    << R"({"deviceString":"Radeon","videoMemorySize":1024,"vendorId":4098,
                                          "deviceId":29695,"driverVersion":"amdgpu 6.1"})";
        QTest::newRow("vendor 0 leaves vendorId out")
            << gpu("x", 0, 0, 0x73ff, "v1") << R"({"deviceString":"x","videoMemorySize":0,
                                                            "deviceId":29695,"driverVersion":"v1"})";
        // The device ID 0x1f99 is set, yet it must not be written, because the driver version is
        // null.
        QTest::newRow("no driver version: neither deviceId nor driverVersion")
            << gpu("x", 5, 0x10de, 0x1f99, QString()) << R"({"deviceString":"x","videoMemorySize":5,"vendorId":4318})";
        // The counterpart to the vendor rule: a device ID of 0 is a value like others once a
        // driver version is present.
        QTest::newRow("device id 0 is written when there is a driver version")
            << gpu("x", 5, 0x10de, 0, "v2")
            << R"({"deviceString":"x","videoMemorySize":5,"vendorId":4318,"deviceId":0,"driverVersion":"v2"})";
        QTest::newRow("fallback record") << gpu("not found", 0, 0, 0, QString())
                                         << R"({"deviceString":"not found","videoMemorySize":0})";
    }

    void graphicsPresenceRules()
    {
        QFETCH(TGPUInformation, record);
        QFETCH(QString, expected);
        const QJsonObject want = QJsonDocument::fromJson(expected.toUtf8()).object();
        // Expected text that can't be parsed gives an empty object, so this stops a typing error
        // in a row from being compared as if it were an expectation.
        QVERIFY(!want.isEmpty());
        QCOMPARE(TConverter::convertGPUInformation(record), want);
    }

    // A monitor is dropped if its width or its height is 0. The remaining ones must keep their
    // order, which is why one row lists them as c, b, a.
    void filterOutInvalidMonitors_data()
    {
        QTest::addColumn<std::vector<TMonitorInformation>>("monitors");
        QTest::addColumn<std::vector<TMonitorInformation>>("expected");

        const TMonitorInformation a(1920, 1080, true, 60);
        const TMonitorInformation b(1280, 1024, false, 75);
        // Has a size but no refresh rate, which must not make it invalid.
        const TMonitorInformation c(800, 600, false, 0);
        QTest::newRow("all valid, order kept")
            << std::vector<TMonitorInformation>{a, b, c} << std::vector<TMonitorInformation>{a, b, c};
        QTest::newRow("width 0 left out")
            << std::vector<TMonitorInformation>{a, TMonitorInformation(0, 1080, false, 60), b}
            << std::vector<TMonitorInformation>{a, b};
        QTest::newRow("height 0 left out, order kept")
            << std::vector<TMonitorInformation>{c, TMonitorInformation(1920, 0, true, 60), b, a}
            << std::vector<TMonitorInformation>{c, b, a};
        QTest::newRow("refresh rate 0 is still a monitor")
            << std::vector<TMonitorInformation>{c} << std::vector<TMonitorInformation>{c};
        // The first record is default constructed and must count as invalid too, although nobody
        // set its size to 0 explicitly.
        QTest::newRow("only invalid ones")
            << std::vector<TMonitorInformation>{TMonitorInformation(), TMonitorInformation(0, 0, true, 60)}
            << std::vector<TMonitorInformation>{};
        QTest::newRow("none") << std::vector<TMonitorInformation>{} << std::vector<TMonitorInformation>{};
    }

    void filterOutInvalidMonitors()
    {
        QFETCH(std::vector<TMonitorInformation>, monitors);
        QFETCH(std::vector<TMonitorInformation>, expected);
        QVERIFY(TSystemSurveyCreator::filterOutInvalidMonitors(monitors) == expected);
    }

    // Follows one retriever through the creator alone and then through the document creator, with
    // an invalid monitor between two valid ones.
    void creatorAsksInOrderAndFilters()
    {
        auto retriever = std::make_shared<TRecordingRetriever>();
        // The middle monitor has height 768 but width 0, so three go in and two come out.
        retriever->monitors = {TMonitorInformation(1920, 1080, true, 60), TMonitorInformation(0, 768, false, 60),
                               TMonitorInformation(1024, 768, false, 60)};
        const TSystemSurvey survey = TSystemSurveyCreator(retriever).createSystemSurvey();
        // This check has to come before the document creator below, which asks the same retriever
        // again and would make the list ten entries long.
        QCOMPARE(retriever->calls, QStringList({"monitors", "os", "memory", "cpu", "gpu"}));
        const TSystemSurvey expected(
            {TMonitorInformation(1920, 1080, true, 60), TMonitorInformation(1024, 768, false, 60)},
            {"Mac", "macOS 10.15", QString()}, 8589934592ULL, sampleCpu(),
            {gpu("AMD Radeon Pro 5500M", 8589934592LL, 0, 0, QString())});
        // A plain boolean check, so a failure doesn't say which field differs.
        QVERIFY(survey == expected);

        // The document creator joins creator and converter; a Mac survey has no "release".
        TSystemSurveyAsJsonDocumentCreator documentCreator(std::make_shared<TSystemSurveyCreator>(retriever),
                                                           std::make_shared<TConverter>());
        // Creates a second survey from the same values, so the monitor filter applies again and
        // the count is 2.
        const QJsonObject root = documentCreator.create().object();
        QCOMPARE(root.value("monitors").toArray().size(), 2);
        QVERIFY(!root.value("operatingSystem").toObject().contains("release"));
        QCOMPARE(root.value("mainMemorySize").toDouble(), 8589934592.0);
    }

    // A missing creator or converter gives a null document. A missing retriever is handled one
    // level lower and gives a default survey, which is a valid object and not an error.
    void missingPartsGiveAnEmptyDocument()
    {
        QVERIFY(TSystemSurveyAsJsonDocumentCreator(nullptr, std::make_shared<TConverter>()).create().isNull());
        auto creator = std::make_shared<TSystemSurveyCreator>(std::make_shared<TRecordingRetriever>());
        QVERIFY(TSystemSurveyAsJsonDocumentCreator(creator, nullptr).create().isNull());
        QVERIFY(TSystemSurveyCreator(nullptr).createSystemSurvey() == TSystemSurvey());
    }

    // Equality must look at every field, or a changed value would pass unnoticed.
    void equalityCoversEveryField_data()
    {
        QTest::addColumn<int>("field");
        // The bound must match the cases 0 to 19 in the test below. A number without a case would
        // change nothing, and that row would fail because the copy still equals the original.
        for (int field = 0; field < 20; ++field)
            QTest::newRow(qPrintable(QString("field %1").arg(field))) << field;
    }

    void equalityCoversEveryField()
    {
        QFETCH(int, field);
        const TSystemSurvey base = sampleSurvey();
        // Starts as an equal copy, so whatever differs afterwards comes from the one case that
        // ran.
        TSystemSurvey other = base;
        QVERIFY(other == base);
        switch (field) {
        case 0:
            other.monitors[0].width += 1;
            break;
        case 1:
            other.monitors[0].height += 1;
            break;
        case 2:
            // The sample's second monitor isn't primary, so this is a real change; setting it on
            // the first one would change nothing.
            other.monitors[1].primary = true;
            break;
        case 3:
            // The sample has 59 here, so the difference is a single hertz.
            other.monitors[1].refreshRate = 60;
            break;
        case 4:
            other.operatingSystem.baseSystem = "Mac";
            break;
        case 5:
            other.operatingSystem.name += "x";
            break;
        case 6:
            // The sample has a release, so clearing it makes a difference.
            other.operatingSystem.release.clear();
            break;
        case 7:
            other.mainMemorySize += 1;
            break;
        case 8:
            other.cpu.manufacturer = "AMD";
            break;
        case 9:
            other.cpu.brandName += " ";
            break;
        case 10:
            other.cpu.is64Bit = false;
            break;
        case 11:
            other.cpu.sse = false;
            break;
        case 12:
            other.cpu.sse2 = true;
            break;
        case 13:
            other.cpu.numaNodes = 2;
            break;
        case 14:
            other.cpu.physicalProcessors = 1;
            break;
        case 15:
            other.cpu.cores = 4;
            break;
        case 16:
            other.cpu.logicalCores = 8;
            break;
        case 17:
            // The sample has 2200.5, so a comparison that rounds to whole megahertz would miss
            // this change.
            other.cpu.clockSpeed = 2200.25;
            break;
        case 18:
            // Changes both records in one case; the test below takes the fields of a record one at
            // a time.
            other.gpus[0].videoMemorySize = 1;
            other.gpus[1].vendorId = 1;
            break;
        case 19:
            // The record that remains is unchanged, so only a comparison that includes the length
            // of the list sees this.
            other.gpus.pop_back();
            break;
        }
        // Both operators are checked, since one could be right while the other isn't.
        QVERIFY(!(other == base));
        QVERIFY(other != base);
    }

    // Each row differs from the base record "n", 1, 2, 3, "d" in exactly one value, so a row fails
    // if the comparison skips its field.
    void graphicsEqualityCoversEveryField_data()
    {
        QTest::addColumn<TGPUInformation>("changed");
        QTest::newRow("device string") << gpu("m", 1, 2, 3, "d");
        QTest::newRow("video memory") << gpu("n", 9, 2, 3, "d");
        QTest::newRow("vendor id") << gpu("n", 1, 9, 3, "d");
        QTest::newRow("device id") << gpu("n", 1, 2, 9, "d");
        QTest::newRow("driver version") << gpu("n", 1, 2, 3, "e");
    }

    void graphicsEqualityCoversEveryField()
    {
        QFETCH(TGPUInformation, changed);
        // Two records built separately must be equal first; otherwise an operator that calls
        // everything different would pass every row.
        QVERIFY(gpu("n", 1, 2, 3, "d") == gpu("n", 1, 2, 3, "d"));
        QVERIFY(changed != gpu("n", 1, 2, 3, "d"));
    }
};

// The monitors here are plain records and no screen is read, so the test runs without a GUI
// application.
QTEST_GUILESS_MAIN(TstSystemSurveyConverter)
#include "tst_systemsurveyconverter.moc"
