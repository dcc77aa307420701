// The factory messages without a broker: the envelope as the exchange's reader expects it, the settings
// that name a broker, and the outbox that keeps messages until the broker takes them.
#include "factory/CfxMessage.h"
#include "factory/FactoryOutbox.h"
#include "factory/FactoryPublisher.h"
#include "factory/FactorySettings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

namespace {

QJsonObject Parse(const CfxMessage& message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("not JSON: %s", qPrintable(error.errorString()));
    return document.object();
}

void WriteFile(const QString& path, const QByteArray& text, QFile::Permissions permissions)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

CfxMessage Numbered(int number)
{
    CfxMessageBuilder builder(QStringLiteral("Test.Station"));
    return builder.Heartbeat(number, QDateTime::currentDateTimeUtc());
}

} // namespace

class FactoryMessagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void envelopeCarriesWhatTheReaderNeeds();
    void workMessagesLinkByTransaction();
    void aMessageIdNamesItsAttemptAndEvent_data();
    void aMessageIdNamesItsAttemptAndEvent();
    void timeSpansAsTheExchangeWritesThem();
    void settingsWithoutBrokerPublishNothing();
    void settingsRefuseGarbage_data();
    void settingsRefuseGarbage();
    void credentialsReadableByOthersAreRefused_data();
    void credentialsReadableByOthersAreRefused();
    void credentialsAreRead();
    void outboxKeepsOrderAcrossReopen();
    void outboxTakesAppendsFromManyThreads();
    void outboxWaitsInMemoryWhileTheDatabaseIsUnusable();
    void outboxRefusesALinkInPlaceOfTheDatabase();
    void unitIdPrefersTheDeviceOwnId();
};

void FactoryMessagesTest::envelopeCarriesWhatTheReaderNeeds()
{
    CfxMessageBuilder builder(QStringLiteral("Kestrane.PraxiloV6.bench1"));
    const QDateTime at = QDateTime(QDate(2026, 12, 7), QTime(14, 5, 6, 789), Qt::UTC);
    const CfxMessage message = builder.WorkStarted(QStringLiteral("tx"), 7, QStringLiteral("unit-1"), at);
    const QJsonObject envelope = Parse(message);
    QCOMPARE(envelope.value("MessageName").toString(), QStringLiteral("CFX.Production.WorkStarted"));
    QCOMPARE(envelope.value("Version").toString(), QString::fromLatin1(CfxMessageBuilder::kVersion));
    QCOMPARE(envelope.value("TimeStamp").toString(), QStringLiteral("2026-12-07T14:05:06.789Z"));
    QCOMPARE(envelope.value("UniqueID").toString(), message.uniqueId);
    QVERIFY(!QUuid(message.uniqueId).isNull());
    QCOMPARE(envelope.value("Source").toString(), QStringLiteral("Kestrane.PraxiloV6.bench1"));
    QVERIFY(envelope.contains("Target") && envelope.value("Target").isNull());
    QVERIFY(envelope.contains("RequestID") && envelope.value("RequestID").isNull());
    QCOMPARE(message.Topic(), QStringLiteral("CFX.Production"));
    // The reader resolves the body's class from "$type" only when it is the body's first key.
    const int body = message.json.indexOf("\"MessageBody\":{");
    QVERIFY(body >= 0);
    QVERIFY(message.json.mid(body).startsWith("\"MessageBody\":{\"$type\":\"CFX.Production.WorkStarted, CFX\""));
}

void FactoryMessagesTest::aMessageIdNamesItsAttemptAndEvent_data()
{
    QTest::addColumn<QString>("otherTransaction");
    QTest::addColumn<int>("otherEvent"); // 0 WorkStarted, 1 WorkCompleted, 2 FaultOccurred, 3 StationStateChanged
    QTest::addColumn<bool>("same");
    QTest::newRow("the same event of the same attempt, built again") << "tx" << 0 << true;
    QTest::newRow("the same event of another attempt") << "tx2" << 0 << false;
    QTest::newRow("the attempt's end") << "tx" << 1 << false;
    QTest::newRow("the attempt's fault") << "tx" << 2 << false;
    QTest::newRow("the station's state, which is no attempt's") << "tx" << 3 << false;
}

// A message built again (after a rebuilt database queued it anew) carries the id it had, so that the factory
// drops the repeat; any two different messages differ, or the factory would drop one of them.
void FactoryMessagesTest::aMessageIdNamesItsAttemptAndEvent()
{
    QFETCH(QString, otherTransaction);
    QFETCH(int, otherEvent);
    QFETCH(bool, same);
    CfxMessageBuilder builder(QStringLiteral("H"));
    const QDateTime at = QDateTime::currentDateTimeUtc();
    const CfxMessage message = builder.WorkStarted(QStringLiteral("tx"), 7, QStringLiteral("unit-1"), at);
    const CfxMessage other[] = {
        CfxMessageBuilder(QStringLiteral("other")).WorkStarted(otherTransaction, 3, QStringLiteral("u"), at.addSecs(9)),
        builder.WorkCompleted(otherTransaction, 7, QStringLiteral("unit-1"), CfxWorkResult::Failed, at),
        builder.FaultOccurred(otherTransaction, 7, QStringLiteral("connect"), QStringLiteral("e"), at),
        builder.StationStateChanged(QStringLiteral("1100"), 5, QStringLiteral("6500"), at)};
    QCOMPARE(other[otherEvent].uniqueId == message.uniqueId, same);
    QCOMPARE(QUuid(message.uniqueId).version(), QUuid::Sha1);
}

void FactoryMessagesTest::workMessagesLinkByTransaction()
{
    CfxMessageBuilder builder(QStringLiteral("H"));
    const QDateTime at = QDateTime::currentDateTimeUtc();
    const QJsonObject started = Parse(builder.WorkStarted(QStringLiteral("t-1"), 3, QStringLiteral("u"), at));
    const QJsonObject body = started.value("MessageBody").toObject();
    QCOMPARE(body.value("TransactionID").toString(), QStringLiteral("t-1"));
    QCOMPARE(body.value("Lane").toInt(), 3);
    QCOMPARE(body.value("UnitCount").toInt(), 1);
    QCOMPARE(body.value("Units").toArray().at(0).toObject().value("UnitIdentifier").toString(), QStringLiteral("u"));

    const struct
    {
        CfxWorkResult result;
        const char* text;
    } results[] = {{CfxWorkResult::Completed, "Completed"}, {CfxWorkResult::Failed, "Failed"}, {CfxWorkResult::Aborted, "Aborted"}};
    for (const auto& expected : results) {
        const QJsonObject completed =
            Parse(builder.WorkCompleted(QStringLiteral("t-1"), 3, QStringLiteral("u"), expected.result, at));
        QCOMPARE(completed.value("MessageName").toString(), QStringLiteral("CFX.Production.WorkCompleted"));
        QCOMPARE(completed.value("MessageBody").toObject().value("TransactionID").toString(), QStringLiteral("t-1"));
        QCOMPARE(completed.value("MessageBody").toObject().value("Result").toString(), QString::fromLatin1(expected.text));
    }
    const QJsonObject fault =
        Parse(builder.FaultOccurred(QStringLiteral("t-1"), 3, QStringLiteral("connect"), QStringLiteral("STATUS_ERR \"x\"\n"), at));
    QCOMPARE(fault.value("MessageName").toString(), QStringLiteral("CFX.ResourcePerformance.FaultOccurred"));
    const QJsonObject detail = fault.value("MessageBody").toObject().value("Fault").toObject();
    QCOMPARE(detail.value("Description").toString(), QStringLiteral("STATUS_ERR \"x\"\n"));
    QCOMPARE(detail.value("FaultCode").toString(), QStringLiteral("connect"));
    QCOMPARE(detail.value("TransactionID").toString(), QStringLiteral("t-1"));
}

void FactoryMessagesTest::timeSpansAsTheExchangeWritesThem()
{
    QCOMPARE(CfxMessageBuilder::TimeSpan(0), QStringLiteral("00:00:00"));
    QCOMPARE(CfxMessageBuilder::TimeSpan(61500), QStringLiteral("00:01:01.5000000"));
    QCOMPARE(CfxMessageBuilder::TimeSpan(86400000LL + 3723000), QStringLiteral("1.01:02:03"));
    QCOMPARE(CfxMessageBuilder::TimeSpan(-5), QStringLiteral("00:00:00"));
}

void FactoryMessagesTest::settingsWithoutBrokerPublishNothing()
{
    QTemporaryDir folder;
    const QString ini = folder.filePath("pxl_setting.ini");
    WriteFile(ini, "[Factory]\nAddress=/queue/x\n", QFile::ReadOwner | QFile::WriteOwner);
    const FactorySettings::Result result = FactorySettings::Read(ini, QString());
    QVERIFY(!result.enabled);
    QVERIFY(result.problem.isEmpty());

    const FactorySettings::Result given = FactorySettings::Read(ini, QStringLiteral("amqp://127.0.0.1:5672"));
    QVERIFY2(given.enabled, qPrintable(given.problem));
    QCOMPARE(given.endpoint.address, QStringLiteral("/queue/x"));
    QCOMPARE(given.endpoint.handle, FactorySettings::DefaultHandle());
    QVERIFY(given.endpoint.user.isEmpty());
}

void FactoryMessagesTest::settingsRefuseGarbage_data()
{
    QTest::addColumn<QByteArray>("factory");
    QTest::addColumn<QString>("problem");
    QTest::newRow("no scheme") << QByteArray("Broker=localhost:5672\n") << "amqp://";
    QTest::newRow("other scheme") << QByteArray("Broker=http://host\n") << "amqp://";
    QTest::newRow("no host") << QByteArray("Broker=amqp://:5672\n") << "no host";
    QTest::newRow("bad port") << QByteArray("Broker=amqp://host:99999\n") << "not a valid";
    QTest::newRow("credentials in address") << QByteArray("Broker=amqp://user:secret@host\n") << "credentials";
    QTest::newRow("path") << QByteArray("Broker=amqp://host/queue/x\n") << "path";
    QTest::newRow("missing credentials file") << QByteArray("Broker=amqp://host\nCredentialsFile=/no/such/file\n")
                                              << "does not exist";
}

void FactoryMessagesTest::settingsRefuseGarbage()
{
    QFETCH(QByteArray, factory);
    QFETCH(QString, problem);
    QTemporaryDir folder;
    const QString ini = folder.filePath("pxl_setting.ini");
    WriteFile(ini, "[Factory]\n" + factory, QFile::ReadOwner | QFile::WriteOwner);
    const FactorySettings::Result result = FactorySettings::Read(ini, QString());
    QVERIFY(!result.enabled);
    QVERIFY2(result.problem.contains(problem), qPrintable(result.problem));
    // Whatever is wrong, the password never shows in the reason.
    QVERIFY(!result.problem.contains("secret"));
}

void FactoryMessagesTest::credentialsReadableByOthersAreRefused_data()
{
    QTest::addColumn<int>("others"); // QFile::Permissions beside the owner's read and write

    QTest::newRow("readable by its group (0640)") << int(QFile::ReadGroup);
    QTest::newRow("writable by its group (0660)") << int(QFile::ReadGroup | QFile::WriteGroup);
    QTest::newRow("only writable by its group (0620)") << int(QFile::WriteGroup);
    QTest::newRow("readable by everyone (0644)") << int(QFile::ReadGroup | QFile::ReadOther);
    QTest::newRow("readable by other users (0604)") << int(QFile::ReadOther);
    QTest::newRow("runnable by other users (0601)") << int(QFile::ExeOther);
}

void FactoryMessagesTest::credentialsReadableByOthersAreRefused()
{
    QFETCH(int, others);
    QTemporaryDir folder;
    const QString credentials = folder.filePath("broker.credentials");
    WriteFile(credentials, "User=station\nPassword=secret\n", QFile::ReadOwner | QFile::WriteOwner | QFile::Permissions(others));
    QString user;
    QString password;
    const QString problem = FactorySettings::ReadCredentials(credentials, user, password);
    QVERIFY2(problem.contains("other users"), qPrintable(problem));
    QVERIFY(!problem.contains("secret"));
    QVERIFY(password.isEmpty());
}

void FactoryMessagesTest::credentialsAreRead()
{
    QTemporaryDir folder;
    const QString credentials = folder.filePath("broker.credentials");
    WriteFile(credentials, "# station account\r\nUser = station\r\nPassword= p=ss \r\n", QFile::ReadOwner | QFile::WriteOwner);
    const QString ini = folder.filePath("pxl_setting.ini");
    WriteFile(ini, "[Factory]\nBroker=amqps://broker.example:5671\nEndpointHandle=Line3.Flash1\nCredentialsFile=" +
                       credentials.toUtf8() + "\n",
              QFile::ReadOwner | QFile::WriteOwner);
#ifndef Q_OS_WIN
    rlimit core{};
    QCOMPARE(getrlimit(RLIMIT_CORE, &core), 0);
    core.rlim_cur = core.rlim_max;
    QCOMPARE(setrlimit(RLIMIT_CORE, &core), 0);
#endif
    const FactorySettings::Result result = FactorySettings::Read(ini, QString());
    QVERIFY2(result.enabled, qPrintable(result.problem));
    QCOMPARE(result.endpoint.user, QStringLiteral("station"));
    QCOMPARE(result.endpoint.password, QStringLiteral(" p=ss "));
    QCOMPARE(result.endpoint.handle, QStringLiteral("Line3.Flash1"));
    QCOMPARE(result.endpoint.address, QString::fromLatin1(FactorySettings::kDefaultAddress));
#ifndef Q_OS_WIN
    // The password is in memory now: a crash must not write it into a core file.
    QCOMPARE(getrlimit(RLIMIT_CORE, &core), 0);
    QCOMPARE(core.rlim_cur, rlim_t(0));
#endif

    WriteFile(credentials, "User=station\nPasword=typo\n", QFile::ReadOwner | QFile::WriteOwner);
    QString user;
    QString password;
    QVERIFY(FactorySettings::ReadCredentials(credentials, user, password).contains("unknown key"));
}

void FactoryMessagesTest::outboxKeepsOrderAcrossReopen()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("station.db");
    std::vector<QString> ids;
    {
        FactoryOutbox outbox(path);
        for (int i = 0; i < 5; ++i) {
            const CfxMessage message = Numbered(i);
            ids.push_back(message.uniqueId);
            QString error;
            QVERIFY2(outbox.Append(message, error), qPrintable(error));
        }
        QString error;
        const auto head = outbox.Head(0, 2, error);
        QCOMPARE(int(head.size()), 2);
        QVERIFY(outbox.RemoveThrough(head.front().sequence, error));
    }
    FactoryOutbox reopened(path);
    QCOMPARE(reopened.Count(), int64_t(4));
    QString error;
    const auto rest = reopened.Head(0, 10, error);
    QVERIFY(error.isEmpty());
    QCOMPARE(int(rest.size()), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(rest[i].message.uniqueId, ids[i + 1]);
        QCOMPARE(rest[i].message.name, QStringLiteral("CFX.Heartbeat"));
        QVERIFY(rest[i].message.json.contains(ids[i + 1].toUtf8()));
    }
    QVERIFY(reopened.Head(rest[1].sequence, 10, error).front().sequence == rest[2].sequence);
}

void FactoryMessagesTest::outboxTakesAppendsFromManyThreads()
{
    QTemporaryDir folder;
    FactoryOutbox outbox(folder.filePath("station.db"));
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&outbox, &failures] {
            for (int i = 0; i < kEach; ++i) {
                QString error;
                if (!outbox.Append(Numbered(i), error))
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    QCOMPARE(outbox.Count(), int64_t(kThreads * kEach));
}

void FactoryMessagesTest::outboxWaitsInMemoryWhileTheDatabaseIsUnusable()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("station.db");
    WriteFile(path, QByteArray(4096, 'x'), QFile::ReadOwner | QFile::WriteOwner);
    FactoryOutbox outbox(path);
    const CfxMessage first = Numbered(1);
    QString error;
    QVERIFY(!outbox.Append(first, error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(outbox.Waiting(), size_t(1));

    // The record's writer moves a broken database aside and starts a new one; the outbox then catches up.
    QVERIFY(QFile::remove(path));
    const CfxMessage second = Numbered(2);
    QVERIFY2(outbox.Append(second, error), qPrintable(error));
    QCOMPARE(outbox.Waiting(), size_t(0));
    const auto head = outbox.Head(0, 10, error);
    QCOMPARE(int(head.size()), 2);
    QCOMPARE(head[0].message.uniqueId, first.uniqueId);
    QCOMPARE(head[1].message.uniqueId, second.uniqueId);
}

void FactoryMessagesTest::outboxRefusesALinkInPlaceOfTheDatabase()
{
    QTemporaryDir folder;
    QVERIFY(QFile::link(folder.filePath("elsewhere.db"), folder.filePath("station.db")));
    FactoryOutbox outbox(folder.filePath("station.db"));
    QString error;
    QVERIFY(!outbox.Append(Numbered(1), error));
    QVERIFY2(error.endsWith("station.db is a symbolic link; refused"), qPrintable(error));
    QVERIFY(!QFileInfo::exists(folder.filePath("elsewhere.db")));
}

void FactoryMessagesTest::unitIdPrefersTheDeviceOwnId()
{
    AttemptRecord attempt;
    attempt.row = 4;
    attempt.start = QDateTime(QDate(2026, 12, 7), QTime(8, 0), Qt::UTC);
    QCOMPARE(FactoryPublisher::UnitId(QStringLiteral("bench1"), attempt),
             QStringLiteral("bench1.R4.2026-12-07T08:00:00.000Z"));
    attempt.socid = QStringLiteral("00ff");
    QCOMPARE(FactoryPublisher::UnitId(QStringLiteral("bench1"), attempt), QStringLiteral("00ff"));
}

QTEST_GUILESS_MAIN(FactoryMessagesTest)
#include "tst_FactoryMessages.moc"
