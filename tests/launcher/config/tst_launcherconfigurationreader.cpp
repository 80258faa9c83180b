// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/launcherconfigurationreader.h"
#include "shared/machineidentifier.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <climits>

using namespace vessa::launcher;

// Checks how the launcher's main JSON configuration becomes packages, builds and service
// addresses, and what is left when values are missing, mistyped or point where they must not.
// Tests build a reader, or a single package or build, from JSON in memory and compare its getters
// with the expected values. In the table-driven ones Qt Test first calls the function ending in
// _data, then runs the test once per row, reading the columns by name. Matching a build to the
// machine depends on a platform override shared by the whole process. It is set again before every
// row, so a test may change it without restoring it.
Q_DECLARE_METATYPE(vessa::launcher::EPackageStatus)

namespace {

// Codes as the buildCodes table expects them: "linux" gives 3, "macos" 2 and "x86_64" 2. Operating
// systems and architectures are numbered separately, so 2 means something different in each
// position of TBuildPlatform.
constexpr int kLinux = 3;
constexpr int kMacos = 2;
constexpr int kX86_64 = 2;

const QUrl kBase(QStringLiteral("https://cdn.example/launcher/"));

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A configuration whose documents carry the given versions.
std::unique_ptr<TPackageConfigurationReader> configurationWithVersions(const QString& package, const QString& asset)
{
    // The argument order matters. The package version appears after P and the asset version after
    // A in the combined text, so "2" and "3" give "P2 A3".
    const QJsonObject packageDocument{{"version", package}};
    const QJsonObject assetDocument{{"version", asset}};
    // The caller owns the result; the callers here pass it straight on to setPackageConfiguration.
    auto reader =
        std::make_unique<TPackageConfigurationReader>(json(packageDocument), json(assetDocument), kBase, kBase);
    return reader;
}

} // namespace

// A class with Q_OBJECT inside a .cpp file needs the .moc include at the end of the file. Without
// it the meta-object code is missing and the program does not link.
class TestLauncherConfigurationReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    // Qt Test runs each private slot as a test, in the order declared here. A slot with the suffix
    // _data is not a test itself but fills the table of the slot with the same name, so the two
    // must be renamed together.
    void rootValues_data();
    void rootValues();
    void identifiersGoOnlyToPrivateAddresses_data();
    void identifiersGoOnlyToPrivateAddresses();
    void mirrors_data();
    void mirrors();
    void malformedDocumentThrowsParserText_data();
    void malformedDocumentThrowsParserText();
    void packageValues_data();
    void packageValues();
    void packageIdentifiers();
    void packageFolderOutsideThePackagesFolderIsIgnored_data();
    void packageFolderOutsideThePackagesFolderIsIgnored();
    void packageFolderThatCannotBeItsOwnIsLeftOut_data();
    void packageFolderThatCannotBeItsOwnIsLeftOut();
    void buildCodes_data();
    void buildCodes();
    void buildUrls_data();
    void buildUrls();
    void buildMatchingUsesFirstLocalBuildOnly();
    void filteredPackagesAndVersionLookup();
    void statusSignalsOnlyOnChange_data();
    void statusSignalsOnlyOnChange();
    void packagesAreEqualByName_data();
    void packagesAreEqualByName();
    void setPackageConfigurationReplaces();
    void machinePlatformIsUsedWithoutOverride();
};

void TestLauncherConfigurationReader::init()
{
    // A fixed macOS x86_64 machine gives the same matching results wherever the tests run. Qt Test
    // calls this before every row, which also undoes the Linux override that a previous row may
    // have left behind.
    overrideLocalBuildPlatform(TBuildPlatform{kMacos, kX86_64});
}

void TestLauncherConfigurationReader::cleanupTestCase()
{
    // The override outlives this object, so it is removed once the last test is done.
    overrideLocalBuildPlatform(std::nullopt);
}

void TestLauncherConfigurationReader::rootValues_data()
{
    // Each row must stream its values in the order of these columns and with exactly these types,
    // since a mismatch is only noticed at run time. That is why the test casts the package count
    // to int before comparing.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("hasLauncher");
    QTest::addColumn<int>("packageCount");
    QTest::addColumn<QUrl>("survey");
    QTest::addColumn<QUrl>("hints");
    QTest::addColumn<QUrl>("funnel");
    QTest::addColumn<bool>("preventAutostart");
    QTest::addColumn<bool>("showNames");

    QTest::newRow("full") << QByteArray(R"({"launcher":{"name":"L"},"packages":[{"name":"a","directoryname":"A"},)"
                                        R"({"name":"b","directoryname":"B"}],)"
                                        R"("hardwaresurvey":"https://s.example/up","hints":"https://h.example/h.json",)"
                                        R"("funnel":"https://f.example/f","preventdefaultautostart":true,)"
                                        R"("showpackagenames":true})")
                          << true << 2 << QUrl("https://s.example/up") << QUrl("https://h.example/h.json")
                          << QUrl("https://f.example/f") << true << true;
    QTest::newRow("empty object") << QByteArray("{}") << false << 0 << QUrl() << QUrl() << QUrl() << false << false;
    // Valid JSON of the wrong shape is no parse error. The launcher object inside the array is not
    // found, and the reader behaves as for an empty object.
    QTest::newRow("array at top level") << QByteArray(R"([{"launcher":{}}])") << false << 0 << QUrl() << QUrl()
                                        << QUrl() << false << false;
    QTest::newRow("launcher as string") << QByteArray(R"({"launcher":"L"})") << false << 0 << QUrl() << QUrl() << QUrl()
                                        << false << false;
    // Values are not converted: the text "true" and the number 1 both leave their flag false, and
    // an object in place of the packages array gives no packages.
    QTest::newRow("wrong types count as missing")
        << QByteArray(R"({"packages":{"name":"a"},"hints":5,"funnel":["x"],"preventdefaultautostart":"true",)"
                      R"("showpackagenames":1})")
        << false << 0 << QUrl() << QUrl() << QUrl() << false << false;
    // A relative hints address stays relative although the reader knows a base. Build addresses
    // behave differently: they are joined to the base.
    QTest::newRow("service URLs are not resolved") << QByteArray(R"({"hints":"hints.json"})") << false << 0 << QUrl()
                                                   << QUrl("hints.json") << QUrl() << false << false;
}

void TestLauncherConfigurationReader::rootValues()
{
    QFETCH(QByteArray, document);
    const TLauncherConfigurationReader reader(document, kBase);
    QTEST(reader.launcherPackage() != nullptr, "hasLauncher");
    QTEST(int(reader.packages().size()), "packageCount");
    QTEST(reader.hardwareSurveyUrl(), "survey");
    QTEST(reader.hintsUrl(), "hints");
    QTEST(reader.funnelUrl(), "funnel");
    QTEST(reader.preventDefaultAutostart(), "preventAutostart");
    QTEST(reader.showPackageNames(), "showNames");
    // The document must come back byte for byte, not written anew from the parsed values.
    QCOMPARE(reader.rawJsonData(), document);
    QCOMPARE(reader.baseUrl(), kBase);
}

// The survey and the funnel send the machine's identifiers: in clear only to this machine.
void TestLauncherConfigurationReader::identifiersGoOnlyToPrivateAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("kept");
    // Any host is accepted over https, since the identifiers are encrypted on their way.
    QTest::newRow("https") << "https://telemetry.example/up" << true;
    QTest::newRow("http to another host") << "http://telemetry.example/up" << false;
    QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080/up" << true;
    QTest::newRow("http to 127.1.2.3") << "http://127.1.2.3/up" << true;
    QTest::newRow("http to ::1") << "http://[::1]:8080/up" << true;
    QTest::newRow("http to localhost") << "http://localhost:8080/up" << true;
    // The host name must be compared as a whole. A test for the beginning "localhost" would accept
    // this foreign host.
    QTest::newRow("http to a name starting with localhost") << "http://localhost.example/up" << false;
    // An address in a private network still leaves this machine, so plain http to it is refused
    // like http to a public host.
    QTest::newRow("http to a private network") << "http://192.168.1.10/up" << false;
    QTest::newRow("file") << "file:///tmp/up" << false;
    QTest::newRow("ftp") << "ftp://telemetry.example/up" << false;
    // The base is an https address, so resolving "up" against it would give an accepted URL.
    // Expecting false shows that the address is judged as written.
    QTest::newRow("relative") << "up" << false;
}

void TestLauncherConfigurationReader::identifiersGoOnlyToPrivateAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, kept);
    // Both keys carry the same address, so a row proves that the survey and the funnel follow the
    // same rule.
    const QByteArray document = QJsonDocument(QJsonObject{{"hardwaresurvey", address}, {"funnel", address}}).toJson();
    const TLauncherConfigurationReader reader(document, kBase);
    // A refused address reads as an empty URL, the same as a missing one; the rest of the
    // configuration still loads.
    QCOMPARE(reader.hardwareSurveyUrl(), kept ? QUrl(address) : QUrl());
    QCOMPARE(reader.funnelUrl(), kept ? QUrl(address) : QUrl());
}

void TestLauncherConfigurationReader::mirrors_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("expect");

    QTest::newRow("absent") << QByteArray("{}") << QStringList{};
    QTest::newRow("two, order kept") << QByteArray(
        R"({"mirrors":["https://m2.example/didorur/","http://127.0.0.1:8081/"]})")
                                     << QStringList{"https://m2.example/didorur/", "http://127.0.0.1:8081/"};
    // Entries are judged one by one, so a bad one does not cost the good one after it. The raw
    // string needs the delimiter x because alert(1) is followed by a quote, and that pair of
    // characters would end a plain raw string.
    QTest::newRow("entries that are no http(s) base are left out") << QByteArray(
        R"x({"mirrors":["ftp://m.example/",5,"relative/",{"url":"https://x.example/"},"javascript:alert(1)",)x"
        R"("https://ok.example/"]})") << QStringList{"https://ok.example/"};
    QTest::newRow("not an array counts as missing")
        << QByteArray(R"({"mirrors":"https://m.example/"})") << QStringList{};
}

void TestLauncherConfigurationReader::mirrors()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, expect);
    const TLauncherConfigurationReader reader(document, kBase);
    QStringList got;
    for (const QUrl& url : reader.mirrors())
        got << url.toString();
    // Comparing the lists also checks the order of the mirrors, not just which ones are present.
    QCOMPARE(got, expect);
}

void TestLauncherConfigurationReader::packageFolderOutsideThePackagesFolderIsIgnored_data()
{
    QTest::addColumn<QString>("directoryName");
    QTest::addColumn<bool>("kept");

    QTest::newRow("plain name") << "Client" << true;
    QTest::newRow("nested folder stays inside") << "Games/Client" << true;
    // Only a path part that is exactly ".." leads to the parent folder; a name that merely starts
    // with two dots is an ordinary name.
    QTest::newRow("dots inside a name") << "..Client" << true;
    QTest::newRow("empty name is the folder .app") << "" << true;
    QTest::newRow("parent folder") << "../../Documents/x" << false;
    // The path enters a, returns to the packages folder, then climbs one level above it, so b
    // would lie outside. Looking only at the start of the text would miss this.
    QTest::newRow("parent folder after a name") << "a/../../b" << false;
    QTest::newRow("absolute path") << "/Applications/x" << false;
    // File functions of the C library stop at the NUL and would see only "..". The text is put
    // together from pieces because a plain literal passed to QString would end at the NUL as well.
    QTest::newRow("NUL cuts the name short") << QString("..") + QChar(0) + "Client" << false;
}

// The installer writes into, and removes files from, the package's folder under the packages folder.
void TestLauncherConfigurationReader::packageFolderOutsideThePackagesFolderIsIgnored()
{
    QFETCH(QString, directoryName);
    QFETCH(bool, kept);
    // The package under test comes first, at place 0, so the sound one after it shows whether
    // leaving out an entry disturbs its neighbours.
    const QJsonObject hostile{{"name", "hostile"}, {"directoryname", directoryName}};
    const QJsonObject sound{{"name", "sound"}, {"directoryname", "Sound"}};
    const QByteArray document =
        QJsonDocument(QJsonObject{{"packages", QJsonArray{hostile, sound}}}).toJson(QJsonDocument::Compact);
    const TLauncherConfigurationReader reader(document, kBase);
    QCOMPARE(int(reader.packages().size()), kept ? 2 : 1);
    // The others stay, with the identifiers of their place in the document.
    QCOMPARE(reader.packages().back()->packageName(), QString("sound"));
    // The identifier is the place in the document, not in the returned list. When the first
    // package is left out, "sound" moves to list position 0 but keeps identifier 1, so an
    // identifier must not be used as an index into packages().
    QCOMPARE(reader.packages().back()->packageIdentifier(), 1);
    // The first element is the package under test only when it was kept; otherwise it is "sound".
    if (kept)
        QCOMPARE(reader.packages().front()->directoryName(), directoryName + ".app");
}

void TestLauncherConfigurationReader::packageFolderThatCannotBeItsOwnIsLeftOut_data()
{
    // The two folder names go to packages "one" and "two"; "kept" lists the packages that must
    // remain, in document order. Package "three" has a folder of its own and stays in every row.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("kept");

    const QString longName(300, QLatin1Char('n'));
    QTest::newRow("two folders") << "Client"
                                 << "Test" << QStringList{"one", "two", "three"};
    QTest::newRow("300-byte folder blocked every package with a critical error")
        << longName << "Test" << QStringList{"two", "three"};
    // The suffix counts towards the length: 251 bytes plus 4 for .app make 255, the usual limit
    // for one file name. The next row reaches 256 and is left out.
    QTest::newRow("folder name of 251 bytes plus .app still fits")
        << QString(251, QLatin1Char('n')) << "Test" << QStringList{"one", "two", "three"};
    QTest::newRow("folder name of 252 bytes plus .app does not")
        << QString(252, QLatin1Char('n')) << "Test" << QStringList{"two", "three"};
    QTest::newRow("control character in the folder") << "Cli\nent"
                                                     << "Test" << QStringList{"two", "three"};
    // The first package in the document keeps the folder and the later one is dropped, so the
    // order of the entries decides which survives.
    QTest::newRow("two packages installed into one folder under one marker") << "Client"
                                                                             << "Client" << QStringList{"one", "three"};
    // Both spellings lead to the same folder, so comparing the texts as they stand would not find
    // the clash.
    QTest::newRow("one folder spelt twice") << "Client"
                                            << "./Client" << QStringList{"one", "three"};
    // On a file system that ignores letter case, as is the default on macOS, these two names are
    // one folder.
    QTest::newRow("letter case only") << "Client"
                                      << "client" << QStringList{"one", "three"};
    // The first name holds the accented letter as one character, the second as an e followed by a
    // combining accent. They look alike, and some file systems treat them as the same name.
    QTest::newRow("Unicode normalisation only")
        << QStringLiteral("Caf\u00e9") << QStringLiteral("Cafe\u0301") << QStringList{"one", "three"};
    QTest::newRow("both without a folder share .app") << ""
                                                      << "" << QStringList{"one", "three"};
    // The suffix has to be added before comparing: "Games" becomes "Games.app", and the second
    // folder then lies inside it. Compared without the suffix the two would seem unrelated.
    QTest::newRow("folder inside the folder of another") << "Games"
                                                         << "Games.app/Client" << QStringList{"one", "three"};
}

// A package whose folder cannot be made, or is the folder of a package before it, is left out;
// the others stay.
void TestLauncherConfigurationReader::packageFolderThatCannotBeItsOwnIsLeftOut()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, kept);
    const QJsonArray packages{QJsonObject{{"name", "one"}, {"directoryname", first}},
                              QJsonObject{{"name", "two"}, {"directoryname", second}},
                              QJsonObject{{"name", "three"}, {"directoryname", "Other"}}};
    const QByteArray document = QJsonDocument(QJsonObject{{"packages", packages}}).toJson(QJsonDocument::Compact);
    // This has to be announced before the reader is built, because the warning is issued during
    // construction. It also works as a check: Qt Test fails the row if no matching message
    // arrives.
    if (kept.size() < 3)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Main configuration: package (one|two) left out"));
    const TLauncherConfigurationReader reader(document, kBase);
    QStringList names;
    for (const auto& package : reader.packages())
        names << package->packageName();
    QCOMPARE(names, kept);
}

void TestLauncherConfigurationReader::malformedDocumentThrowsParserText_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("truncated") << QByteArray(R"({"packages":[)");
    // No bytes at all is a parse error, unlike "{}", which gives a valid configuration without
    // packages.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("html error page") << QByteArray("<html>maintenance</html>");
}

void TestLauncherConfigurationReader::malformedDocumentThrowsParserText()
{
    QFETCH(QByteArray, document);
    // The expected text is taken from Qt's own parser on the same bytes, so the test does not
    // depend on how a Qt release words its messages.
    QJsonParseError expected;
    QJsonDocument::fromJson(document, &expected);
    try {
        TLauncherConfigurationReader reader(document, kBase);
        // Reached only when the constructor accepted the malformed document.
        QFAIL("no exception");
    } catch (const TLauncherConfigurationException& error) {
        QCOMPARE(QString::fromUtf8(error.what()), expected.errorString());
    }
}

void TestLauncherConfigurationReader::packageValues_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QUrl>("logoLink");
    QTest::addColumn<bool>("installAutomatically");
    QTest::addColumn<int>("buildCount");

    QTest::newRow("full") << QByteArray(R"({"name":"Didorur","directoryname":"Client",)"
                                        R"("logolinktarget":"https://x.example/news","installautomatically":true,)"
                                        R"("builds":[{},{}]})")
                          << "Didorur"
                          << "Client.app" << QUrl("https://x.example/news") << true << 2;
    // With no folder name the suffix alone remains, so the folder is ".app".
    QTest::newRow("defaults") << QByteArray("{}") << ""
                              << ".app" << QUrl() << false << 0;
    // An entry that is no object still becomes a package with default values instead of being
    // skipped.
    QTest::newRow("not an object") << QByteArray("7") << ""
                                   << ".app" << QUrl() << false << 0;
    QTest::newRow("wrong types") << QByteArray(R"({"name":1,"directoryname":[],"logolinktarget":3,)"
                                               R"("installautomatically":"yes","builds":{}})")
                                 << ""
                                 << ".app" << QUrl() << false << 0;
}

void TestLauncherConfigurationReader::packageValues()
{
    QFETCH(QByteArray, package);
    // The document is joined from raw bytes so that a row can place anything in the array, even a
    // bare 7.
    const TLauncherConfigurationReader reader("{\"packages\":[" + package + "]}", kBase);
    QCOMPARE(reader.packages().size(), std::size_t(1));
    const TPackage& parsed = *reader.packages().front();
    QTEST(parsed.packageName(), "name");
    QTEST(parsed.directoryName(), "directory");
    QTEST(parsed.logoLinkTarget(), "logoLink");
    QTEST(parsed.isInstallAutomatically(), "installAutomatically");
    QTEST(int(parsed.builds().size()), "buildCount");
    // These three describe a freshly read package and hold for every row, so they need no columns.
    QVERIFY(!parsed.isDefaultPackage());
    QVERIFY(!parsed.isPatchedDuringThisLauncherExecution());
    QCOMPARE(parsed.localPackageStatus(), EPackageStatus::Undetermined);
}

void TestLauncherConfigurationReader::packageIdentifiers()
{
    // The number 3 in the middle counts as a package without name or folder. Its folder ".app"
    // clashes with neither "A.app" nor "C.app", so all three stay and "c" has identifier 2.
    const TLauncherConfigurationReader reader(
        R"({"launcher":{"name":"L"},"packages":[{"name":"a","directoryname":"A"},3,)"
        R"({"name":"c","directoryname":"C"}]})",
        kBase);
    // The launcher's own package takes the largest int, which keeps it apart from the packages
    // numbered from 0. Its presence does not shift their numbers.
    QCOMPARE(reader.launcherPackage()->packageIdentifier(), INT_MAX);
    QVERIFY(reader.launcherPackage()->isLauncherPackage());
    QVERIFY(!reader.launcherPackage()->isClientPackage());
    QCOMPARE(reader.packages().size(), std::size_t(3));
    for (int index = 0; index < 3; ++index) {
        QCOMPARE(reader.packages()[std::size_t(index)]->packageIdentifier(), index);
        QVERIFY(reader.packages()[std::size_t(index)]->isClientPackage());
    }
    QCOMPARE(reader.packages()[2]->packageName(), QStringLiteral("c"));
}

void TestLauncherConfigurationReader::buildCodes_data()
{
    // The columns hold QJsonValue rather than text so that rows can also supply a number or a
    // missing key.
    QTest::addColumn<QJsonValue>("os");
    QTest::addColumn<QJsonValue>("architecture");
    QTest::addColumn<int>("osCode");
    QTest::addColumn<int>("architectureCode");
    QTest::addColumn<bool>("matchesMacX64");

    QTest::newRow("macos x86_64") << QJsonValue("macos") << QJsonValue("x86_64") << 2 << 2 << true;
    QTest::newRow("capitals") << QJsonValue("MACOS") << QJsonValue("X86_64") << 2 << 2 << true;
    QTest::newRow("mixed case") << QJsonValue("MacOS") << QJsonValue("X86_64") << 2 << 2 << true;
    QTest::newRow("windows i386") << QJsonValue("Windows") << QJsonValue("I386") << 1 << 1 << false;
    QTest::newRow("linux") << QJsonValue("linux") << QJsonValue("x86_64") << 3 << 2 << false;
    // Names must match in full: "mac" is not taken for "macos". A text that is not recognised
    // gives code 0 and no match.
    QTest::newRow("unknown texts") << QJsonValue("mac") << QJsonValue("arm64") << 0 << 0 << false;
    // The number 2 is also the code for macOS and for x86_64, yet it is not accepted as one; only
    // texts are translated.
    QTest::newRow("other types") << QJsonValue(2) << QJsonValue(2) << 0 << 0 << false;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QJsonValue(QJsonValue::Undefined) << 0 << 0
                             << false;
}

void TestLauncherConfigurationReader::buildCodes()
{
    QFETCH(QJsonValue, os);
    QFETCH(QJsonValue, architecture);
    QJsonObject object;
    // For an undefined value the key is left out altogether, which is the case the "missing" row
    // is about.
    if (!os.isUndefined()) {
        object.insert("os", os);
    }
    if (!architecture.isUndefined()) {
        object.insert("architecture", architecture);
    }
    const TPackageBuild build(object, kBase);
    QTEST(build.operatingSystem(), "osCode");
    QTEST(build.architecture(), "architectureCode");
    QTEST(build.matchesLocalArchitectureAndOS(), "matchesMacX64");
    QVERIFY(build.packageConfiguration() == nullptr);

    // The same build matched against a Linux machine.
    overrideLocalBuildPlatform(TBuildPlatform{kLinux, kX86_64});
    // The answer is worked out at each call, not stored at construction: the object built under
    // the macOS override now follows the Linux one. The "linux" row changes from false to true,
    // the macOS rows from true to false.
    QCOMPARE(build.matchesLocalArchitectureAndOS(),
             build.operatingSystem() == kLinux && build.architecture() == kX86_64);
}

void TestLauncherConfigurationReader::buildUrls_data()
{
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<QByteArray>("build");
    QTest::addColumn<QUrl>("packageUrl");
    QTest::addColumn<QUrl>("assetsUrl");

    QTest::newRow("relative") << kBase << QByteArray(R"({"url":"client/package.json","assetsurl":"client/a.json"})")
                              << QUrl("https://cdn.example/launcher/client/package.json")
                              << QUrl("https://cdn.example/launcher/client/a.json");
    QTest::newRow("leading slash stays under the base")
        << kBase << QByteArray(R"({"url":"/client/package.json"})")
        << QUrl("https://cdn.example/launcher//client/package.json") << QUrl();
    // An absolute address is taken unchanged, with its query, and may use another host or plain
    // http.
    QTest::newRow("absolute on another host")
        << kBase << QByteArray(R"({"url":"https://other.example/p.json?v=2","assetsurl":"http://a.example/a.json"})")
        << QUrl("https://other.example/p.json?v=2") << QUrl("http://a.example/a.json");
    // The two keys differ when missing: url falls back to the base, while assetsurl gives an empty
    // URL.
    QTest::newRow("missing url is the base") << kBase << QByteArray("{}") << kBase << QUrl();
    QTest::newRow("empty assetsurl is the base") << kBase << QByteArray(R"({"url":"p.json","assetsurl":""})")
                                                 << QUrl("https://cdn.example/launcher/p.json") << kBase;
    QTest::newRow("assetsurl of another type") << kBase << QByteArray(R"({"url":"p.json","assetsurl":5})")
                                               << QUrl("https://cdn.example/launcher/p.json") << QUrl();
    // The query of the base is removed before joining; otherwise the path would be appended behind
    // "nocache=5".
    QTest::newRow("base query not carried over")
        << QUrl("https://cdn.example/launcher/?nocache=5") << QByteArray(R"({"url":"p.json"})")
        << QUrl("https://cdn.example/launcher/p.json") << QUrl();
    // The same joining works on a local folder, including one with a space in its name.
    QTest::newRow("local-file base of a backup")
        << QUrl::fromLocalFile("/home/u/Data Dir/") << QByteArray(R"({"url":"c/p.json","assetsurl":"c/a.json"})")
        << QUrl::fromLocalFile("/home/u/Data Dir/c/p.json") << QUrl::fromLocalFile("/home/u/Data Dir/c/a.json");
}

void TestLauncherConfigurationReader::buildUrls()
{
    QFETCH(QUrl, base);
    QFETCH(QByteArray, build);
    const TLauncherConfigurationReader reader("{\"packages\":[{\"builds\":[" + build + "]}]}", base);
    // This refers to an object held by the reader, so the reader must stay alive while it is used.
    const TPackageBuild& parsed = *reader.packages().front()->builds().front();
    QTEST(parsed.packageUrl(), "packageUrl");
    QTEST(parsed.assetsUrl(), "assetsUrl");
}

void TestLauncherConfigurationReader::buildMatchingUsesFirstLocalBuildOnly()
{
    // Build 0 fails on the operating system and build 1 on the architecture. Builds 2 and 3 both
    // match, since letter case is ignored, so the test can show that the earlier one wins.
    const TLauncherConfigurationReader reader(
        R"({"packages":[{"name":"a","builds":[{"os":"windows","architecture":"x86_64","url":"w"},)"
        R"({"os":"macos","architecture":"i386","url":"m32"},{"os":"macos","architecture":"x86_64","url":"first"},)"
        R"({"os":"MACOS","architecture":"x86_64","url":"second"}]}]})",
        kBase);
    const auto& package = reader.packages().front();
    TPackageBuild* found = package->findBuildMatchingLocalArchitectureAndOS();
    QVERIFY(found != nullptr);
    QCOMPARE(found, package->builds()[2].get());
    QCOMPARE(found->packageUrl(), QUrl("https://cdn.example/launcher/first"));

    // A configuration on the second local build is never consulted.
    package->builds()[3]->setPackageConfiguration(configurationWithVersions("1", "1"));
    // Build 3 has a configuration, but the search stops at build 2, which has none yet. The result
    // is null rather than a fallback to the next matching build.
    QVERIFY(package->matchingPackageConfiguration() == nullptr);
    package->builds()[2]->setPackageConfiguration(configurationWithVersions("2", "2"));
    QCOMPARE(package->matchingPackageConfiguration(), package->builds()[2]->packageConfiguration());

    overrideLocalBuildPlatform(TBuildPlatform{kLinux, kX86_64});
    // None of the four builds is for Linux, so the lookup on the same package now finds nothing
    // and there is no configuration either.
    QVERIFY(package->findBuildMatchingLocalArchitectureAndOS() == nullptr);
    QVERIFY(package->matchingPackageConfiguration() == nullptr);
}

void TestLauncherConfigurationReader::filteredPackagesAndVersionLookup()
{
    const QByteArray build = R"({"os":"macos","architecture":"x86_64","url":"p.json"})";
    // Every package has a different folder: the first gets ".app", the others "1.app" to "4.app".
    // If two shared one, the later would be left out and the indexes used below would point to the
    // wrong packages.
    const TLauncherConfigurationReader reader(
        "{\"packages\":[{\"name\":\"no build\"},{\"name\":\"loaded\",\"directoryname\":\"1\",\"builds\":[" + build
            + "]},{\"name\":\"not loaded\",\"directoryname\":\"2\",\"builds\":[" + build
            + "]},{\"name\":\"loaded too\",\"directoryname\":\"3\",\"builds\":[" + build
            + "]},{\"name\":\"same versions\",\"directoryname\":\"4\",\"builds\":[" + build + "]}]}",
        kBase);
    const auto& packages = reader.packages();
    // Package 2 deliberately gets no configuration. The filtered list must then lack package 0,
    // which has no build, and package 2, whose matching build has nothing loaded.
    packages[1]->builds().front()->setPackageConfiguration(configurationWithVersions("5", "9"));
    packages[3]->builds().front()->setPackageConfiguration(configurationWithVersions("6", "9"));
    packages[4]->builds().front()->setPackageConfiguration(configurationWithVersions("6", "9"));

    const auto filtered = reader.packagesFilteredByLocalArchitectureAndOS();
    QCOMPARE(filtered.size(), std::size_t(3));
    // The filtered list holds the same packages as the reader, not copies, and keeps their order.
    QCOMPARE(filtered[0], packages[1]);
    QCOMPARE(filtered[1], packages[3]);
    QCOMPARE(filtered[2], packages[4]);

    QCOMPARE(reader.packageMatchingLocalArchitectureOsAndVersion("5", "9"), packages[1]);
    // Packages 3 and 4 both carry versions 6 and 9; the first in the document is returned.
    QCOMPARE(reader.packageMatchingLocalArchitectureOsAndVersion("6", "9"), packages[3]);
    // Both versions must match the same package: 5 exists as a package version, but it does not
    // come with asset version 8.
    QVERIFY(reader.packageMatchingLocalArchitectureOsAndVersion("5", "8") == nullptr);
    // The right numbers in the wrong order find nothing, so swapped arguments would be noticed.
    QVERIFY(reader.packageMatchingLocalArchitectureOsAndVersion("9", "5") == nullptr);
    QVERIFY(reader.packageMatchingLocalArchitectureOsAndVersion("?", "?") == nullptr);
}

void TestLauncherConfigurationReader::statusSignalsOnlyOnChange_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<int>("signals");
    // A new package already has the status with value 0, so setting it again is no change.
    QTest::newRow("same as initial") << QList<int>{0} << 0;
    QTest::newRow("one change") << QList<int>{2} << 1;
    QTest::newRow("repeated value") << QList<int>{2, 2, 2} << 1;
    // Starting from 0, the steps to 1, 4, 1 and 0 each send a signal, while the repeated 1 sends
    // none, which makes 4 for five calls.
    QTest::newRow("back and forth") << QList<int>{1, 4, 1, 1, 0} << 4;
}

void TestLauncherConfigurationReader::statusSignalsOnlyOnChange()
{
    QFETCH(QList<int>, statuses);
    TPackage package(0, QJsonObject{{"name", "a"}}, kBase);
    // The spy must be connected before the first status is set, as it counts only signals sent
    // from then on.
    QSignalSpy spy(&package, &TPackage::localPackageStatusChanged);
    for (int status : statuses) {
        package.setLocalPackageStatus(static_cast<EPackageStatus>(status));
        // The new value is in place as soon as the setter returns, whether or not a signal was
        // sent.
        QCOMPARE(package.localPackageStatus(), static_cast<EPackageStatus>(status));
    }
    QTEST(spy.count(), "signals");
}

void TestLauncherConfigurationReader::packagesAreEqualByName_data()
{
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same name, other folders") << QByteArray(R"({"name":"a","directoryname":"x"})")
                                              << QByteArray(R"({"name":"a","directoryname":"y"})") << true;
    QTest::newRow("other name, same folder") << QByteArray(R"({"name":"a","directoryname":"x"})")
                                             << QByteArray(R"({"name":"b","directoryname":"x"})") << false;
    QTest::newRow("name case matters") << QByteArray(R"({"name":"a"})") << QByteArray(R"({"name":"A"})") << false;
}

void TestLauncherConfigurationReader::packagesAreEqualByName()
{
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    QFETCH(bool, equal);
    // Made directly: a main configuration keeps only the first of two packages in one folder.
    const TPackage first(0, QJsonDocument::fromJson(left).object(), kBase);
    // The second package gets another identifier than the first, so the rows expecting equality
    // also show that the identifier plays no part in it.
    const TPackage second(1, QJsonDocument::fromJson(right).object(), kBase);
    QCOMPARE(first == second, equal);
    // Both operators are checked, so a change to one that leaves the other behind is caught.
    QCOMPARE(first != second, !equal);
}

void TestLauncherConfigurationReader::setPackageConfigurationReplaces()
{
    TPackageBuild build(QJsonObject{{"os", "macos"}, {"architecture", "x86_64"}}, kBase);
    build.setPackageConfiguration(configurationWithVersions("1", "1"));
    QCOMPARE(build.packageConfiguration()->combinedPackageAndAssetVersion(), QStringLiteral("P1 A1"));
    // A second call replaces the first configuration completely, both versions included. The
    // pointer is fetched again after each call rather than kept across the replacement.
    build.setPackageConfiguration(configurationWithVersions("2", "3"));
    QCOMPARE(build.packageConfiguration()->combinedPackageAndAssetVersion(), QStringLiteral("P2 A3"));
    // Passing null removes the configuration and leaves the build as it was when new.
    build.setPackageConfiguration(nullptr);
    QVERIFY(build.packageConfiguration() == nullptr);
}

void TestLauncherConfigurationReader::machinePlatformIsUsedWithoutOverride()
{
    // Removes the override set by init, so the platform now comes from the machine itself.
    overrideLocalBuildPlatform(std::nullopt);
    const TBuildPlatform local = localBuildPlatform();
    // The expected codes come from the machine identifier, which lets the test run on any platform
    // without knowing its codes.
    QCOMPARE(local.operatingSystem, shared::TMachineIdentifier::getOperatingSystem());
    QCOMPARE(local.architecture, shared::TMachineIdentifier::getBuildArchitecture());
#if defined(Q_OS_LINUX) && defined(Q_PROCESSOR_X86_64)
    // Only under this condition is the real platform known in advance, so a build written as text
    // can be expected to match it. The capital L again relies on letter case being ignored.
    QVERIFY(
        TPackageBuild(QJsonObject{{"os", "Linux"}, {"architecture", "x86_64"}}, kBase).matchesLocalArchitectureAndOS());
#endif
}

// Creates a QCoreApplication instead of a GUI application, so the tests also run where there is no
// display.
QTEST_GUILESS_MAIN(TestLauncherConfigurationReader)
#include "tst_launcherconfigurationreader.moc"
